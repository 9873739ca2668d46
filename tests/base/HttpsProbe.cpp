// One request of the HTTPS client, for the tests that run it under a preloaded libcurl:
// `orvek-https-probe running|names|bitmask URL CA` prints "status N" or "refused CODE".
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/HttpsClient.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    orvek::base::HttpsRequest request;
    request.url = argv[2];
    request.trustedCa = argv[3];
    request.limits.idleSeconds = 5;
    request.limits.totalSeconds = 10;
    try {
        const auto mode = std::string(argv[1]);
        const auto response =
            mode == "running"
                ? orvek::base::httpsGet(request)
                : orvek::base::httpsGetForTesting(
                      request, mode == "names" ? orvek::base::ProtocolOptions::names
                                               : orvek::base::ProtocolOptions::bitmask);
        std::cout << "status " << response.status << '\n';
    } catch (const orvek::base::HttpsError& error) {
        std::cout << "refused " << error.curlCode() << '\n';
    }
    return 0;
}
