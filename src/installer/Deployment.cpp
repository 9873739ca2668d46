#include "installer/Deployment.h"

#include "base/ProcessEnvironment.h"

namespace orvek::installer {

base::ProxyRoute Deployment::proxyRoute(const std::string& url) const {
    return base::proxyRoute(proxySettings ? proxySettings(url) : base::ProxySettings{},
                            base::currentEnvironment());
}

const Deployment& Deployment::production() {
    static const Deployment kProduction;
    return kProduction;
}

} // namespace orvek::installer
