#include "SandboxServer.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace orvek::sandbox {

namespace {

// The largest piece a content provider writes in one call, 256 KiB.
constexpr std::size_t kChunk = 256 * 1024;
// Waiting for the accept loop to begin before stopping it: 10 ms steps, 10 s at most.
constexpr int kStartPolls = 1000;
constexpr auto kStartPoll = std::chrono::milliseconds(10);

// The open file behind one response, kept alive by the content provider that reads it.
struct FileReader {
    std::ifstream in;
    std::vector<char> buffer;
};

// Header names are compared lower-cased, whatever case the client sent. The unsigned char keeps
// tolower defined for bytes above 127.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The server files the connection's addresses among the headers; the client sent none of them.
bool isConnectionNote(const std::string& name) {
    // Names matched here are left out of recorded headers, so lastHeader, lastHeaderNames and
    // received never report them.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

} // namespace

// HTTPS from the certificate and key file paths; the delegated constructor checks that they load.
SandboxServer::SandboxServer(const CertificateFiles& files)
    : SandboxServer(std::make_unique<httplib::SSLServer>(files.serverCertificate.c_str(),
                                                         files.serverKey.c_str()),
                    "https") {}

// The same set-up without TLS, so baseUrl begins with "http".
std::unique_ptr<SandboxServer> SandboxServer::plainHttp() {
    return std::unique_ptr<SandboxServer>(
        new SandboxServer(std::make_unique<httplib::Server>(), "http"));
}

SandboxServer::SandboxServer(std::unique_ptr<httplib::Server> server, std::string scheme)
    : m_server(std::move(server)), m_scheme(std::move(scheme)) {
    // Checked before anything binds, so a certificate or key that fails to load throws here.
    if (!m_server->is_valid())
        throw std::runtime_error("sandbox server: the certificate or key cannot be used");
    // One catch-all pattern per method; routing by path happens in `answer`, so routes may change
    // while the server runs.
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        answer(request, response);
    });
    m_server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        answer(request, response);
    });
    // Binding here rather than in the thread means the port is known, and connectable, once the
    // constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("sandbox server: no port on 127.0.0.1");
    // The socket listens from here on, so clients may connect before the loop below starts.
    m_thread = std::thread([this] {
        // A client that hangs up mid-reply must cost a failed write, not the whole process; the
        // connection threads are started from this one and inherit the mask.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        m_server->listen_after_bind();
        // Set once listen_after_bind returns for any reason, so the destructor does not wait for a
        // loop that already ended.
        m_listenReturned = true;
    });
}

SandboxServer::~SandboxServer() {
    // Stalled requests hold connection threads that stop() would wait for.
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so a waiter checking its predicate cannot miss the notify_all that
        // follows.
        m_stopping = true;
    }
    m_stopped.notify_all();
    // stop() does nothing before the accept loop has begun, and the loop would then run forever.
    for (int poll = 0; poll < kStartPolls && !m_server->is_running() && !m_listenReturned; ++poll)
        std::this_thread::sleep_for(kStartPoll);
    m_server->stop();
    m_thread.join();
}

std::string SandboxServer::baseUrl() const {
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port);
}

void SandboxServer::serveFile(const std::string& path, const std::filesystem::path& localPath,
                              std::size_t bytesPerSecond) {
    const std::lock_guard lock(m_mutex);
    // insert_or_assign means a later setter on the same path replaces the route, whatever kind it
    // was. A pace of 0 serves unpaced (see `answer`).
    m_routes.insert_or_assign(path, ServeFile{localPath, bytesPerSecond});
}

void SandboxServer::serveFileOver(const std::string& path, const std::filesystem::path& localPath,
                                  Link link) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(path, ServeOverLink{localPath, link});
}

// Zero for a path never served. Only routes set with serveFileOver add to this count.
std::uint64_t SandboxServer::bytesServed(const std::string& path) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_served.find(path);
    return found == m_served.end() ? 0 : found->second;
}

void SandboxServer::answerOverLink(const std::string& path, const ServeOverLink& route,
                                   const httplib::Request& request, httplib::Response& response) {
    std::error_code error;
    // A failed file_size reports through `error`, and the 404 below covers that case before size
    // is used.
    const auto size =
        static_cast<std::uint64_t>(std::filesystem::file_size(route.localPath, error));
    auto reader = std::make_shared<FileReader>();
    reader->in.open(route.localPath, std::ios::binary);
    if (error || !reader->in) {
        response.status = 404;
        return;
    }
    // The one form curl sends to continue a file: "bytes=N-".
    std::uint64_t offset = 0;
    const auto range = request.get_header_value("Range");
    if (!route.link.ignoreRange && range.starts_with("bytes=") && range.ends_with("-")) {
        // Takes the digits between "bytes=" and the trailing "-": "bytes=1000-" gives 1000.
        offset = std::stoull(range.substr(6, range.size() - 7));
        if (offset >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        response.status = 206;
        // For a 5000-byte file from offset 1000 this gives "bytes 1000-4999/5000".
        response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                 std::to_string(size - 1) + "/" +
                                                 std::to_string(size));
    } else {
        response.status = 200;
    }
    // Position in the file, and bytes of this response so far.
    auto position = std::make_shared<std::uint64_t>(offset);
    auto sent = std::make_shared<std::uint64_t>(0);
    const auto link = route.link;
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, path, reader, position, sent, size, link](std::size_t, httplib::DataSink& sink) {
            // The whole file has gone out, so the chunked reply ends normally.
            if (*position == size) {
                sink.done();
                return true;
            }
            // After stallAfter bytes of this response, the provider waits up to kHoldLimit or
            // until destruction, then returns false, which aborts the reply in the middle of its
            // body.
            if (link.stallAfter > 0 && *sent >= link.stallAfter) {
                std::unique_lock lock(m_mutex);
                (void)m_stopped.wait_for(lock, Link::kHoldLimit, [this] { return m_stopping; });
                return false;
            }
            // Each response carries at most cutEvery bytes and then breaks off. A client resuming
            // with "bytes=N-" gets the next piece, since the offset comes from its request.
            if (link.cutEvery > 0 && *sent >= link.cutEvery)
                return false;
            std::uint64_t length = std::min<std::uint64_t>(kChunk, size - *position);
            // Shortened so a piece ends exactly at a limit: with cutEvery 100000 and 60000 already
            // sent, at most 40000 go out.
            for (const auto limit : {link.stallAfter, link.cutEvery})
                if (limit > 0)
                    length = std::min<std::uint64_t>(length, limit - *sent);
            reader->buffer.resize(static_cast<std::size_t>(length));
            // Clears the end-of-file state a previous short read may have left, before seeking.
            reader->in.clear();
            reader->in.seekg(static_cast<std::streamoff>(*position));
            reader->in.read(reader->buffer.data(), static_cast<std::streamsize>(length));
            const auto count = reader->in.gcount();
            if (count <= 0 || !sink.write(reader->buffer.data(), static_cast<std::size_t>(count)))
                return false;
            *position += static_cast<std::uint64_t>(count);
            *sent += static_cast<std::uint64_t>(count);
            // Counts bytes actually written, summed over every response for the path.
            const std::lock_guard lock(m_mutex);
            m_served[path] += static_cast<std::uint64_t>(count);
            return true;
        });
}

void SandboxServer::redirect(const std::string& from, const std::string& to) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(from, Redirect{to});
}

// The status alone, with an empty body.
void SandboxServer::fail(const std::string& path, int status) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(path, Fail{status});
}

void SandboxServer::respond(const std::string& path, int status, std::string body,
                            std::string contentType) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(path, Respond{status, std::move(body), std::move(contentType)});
}

void SandboxServer::requireHeader(const std::string& path, const std::string& name,
                                  std::string value) {
    const std::lock_guard lock(m_mutex);
    // One required header per path, kept with a lower-cased name to match recorded headers; the
    // value must match exactly.
    m_required.insert_or_assign(path, std::pair{lowerCase(name), std::move(value)});
}

void SandboxServer::respondChunked(const std::string& path, std::string body) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(path,
                              RespondChunked{std::make_shared<const std::string>(std::move(body))});
}

void SandboxServer::stall(const std::string& path) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(path, Stall{});
}

std::optional<std::string> SandboxServer::lastHeader(const std::string& path,
                                                     const std::string& name) const {
    const std::lock_guard lock(m_mutex);
    // Headers of the most recent request to the path, whatever its method or outcome.
    const auto found = m_lastHeaders.find(path);
    if (found == m_lastHeaders.end())
        return std::nullopt;
    const auto wanted = lowerCase(name);
    for (const auto& [headerName, value] : found->second)
        if (headerName == wanted)
            return value;
    return std::nullopt;
}

std::vector<std::string> SandboxServer::lastHeaderNames(const std::string& path) const {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    if (const auto found = m_lastHeaders.find(path); found != m_lastHeaders.end())
        for (const auto& header : found->second)
            names.push_back(header.first);
    // Sorted, so comparisons do not depend on the order the client sent the headers in.
    std::sort(names.begin(), names.end());
    return names;
}

// Counts every request to the path, including those that had no route or were refused for a
// missing header.
int SandboxServer::requestCount(const std::string& path) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
}

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    const auto wanted = lowerCase(name);
    for (const auto& [headerName, value] : headers)
        if (headerName == wanted)
            return value;
    return std::nullopt;
}

void SandboxServer::serveMcp(const std::string& path, McpService service) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(path, std::move(service));
}

void SandboxServer::serveChat(const std::string& path, ChatService service) {
    const std::lock_guard lock(m_mutex);
    m_routes.insert_or_assign(path, std::move(service));
}

std::vector<ReceivedRequest> SandboxServer::received(const std::string& path) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_received.find(path);
    // A copy of every request to the path, in arrival order.
    return found == m_received.end() ? std::vector<ReceivedRequest>() : found->second;
}

// Keeps the connection thread until kStallLimit passes or the destructor sets `m_stopping`, then
// answers 503.
void SandboxServer::hold(httplib::Response& response) {
    std::unique_lock lock(m_mutex);
    (void)m_stopped.wait_for(lock, kStallLimit, [this] { return m_stopping; });
    response.status = 503;
}

void SandboxServer::answerMcp(const McpService& service, const ReceivedRequest& received,
                              httplib::Response& response) {
    using nlohmann::json;
    // A session id on "initialize" and another on the notification, so that a client must
    // keep the latest; handed out with scripted answers too, so they test one thing only.
    const auto handOutSession = [&] {
        // "tools/list" gets no new id. Every other method, notifications included, gets the next
        // number from `m_sessions`, a counter shared by all MCP routes.
        if (!service.sessions || received.method == "tools/list")
            return;
        const std::lock_guard lock(m_mutex);
        response.set_header("Mcp-Session-Id", "sbx-session-" + std::to_string(++m_sessions));
    };
    // Scripted answers, keyed by the JSON-RPC method, come before the built-in protocol and skip
    // its version and session checks.
    if (const auto found = service.answers.find(received.method); found != service.answers.end()) {
        const auto& answer = found->second;
        if (answer.stall) {
            hold(response);
            return;
        }
        handOutSession();
        if (answer.location) {
            // 307 tells the client to repeat the same method and body at the new location.
            response.set_redirect(*answer.location, 307);
            return;
        }
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType);
        return;
    }

    // Parsed without exceptions. A body that is not JSON yields a value that is not an object, so
    // the reply's id becomes null.
    const auto request = json::parse(received.body, nullptr, false);
    // A strict server, as the protocol asks: the version on every request after "initialize"
    // and the latest session id back on every request once one was handed out.
    if (received.method != "initialize") {
        if (received.header("mcp-protocol-version") != "2025-03-26") {
            response.status = 400;
            return;
        }
        if (service.sessions) {
            const std::lock_guard lock(m_mutex);
            // Only the latest id passes. After "initialize" got sbx-session-1 and the notification
            // got sbx-session-2, a request still carrying 1 gets 404.
            if (received.header("mcp-session-id") != "sbx-session-" + std::to_string(m_sessions)) {
                response.status = 404;
                return;
            }
        }
    }
    handOutSession();
    json reply = {{"jsonrpc", "2.0"},
                  {"id", request.is_object() ? request.value("id", json()) : json()}};
    if (received.method == "initialize") {
        reply["result"] = {{"protocolVersion", "2025-03-26"},
                           {"capabilities", {{"tools", json::object()}}},
                           {"serverInfo", {{"name", "orvek-sandbox"}, {"version", "0.1.10"}}}};
    } else if (received.method == "tools/list") {
        json tools = json::array();
        for (const char* name : {"orvek_models", "orvek_balance"})
            tools.push_back({{"name", name}, {"inputSchema", {{"type", "object"}}}});
        reply["result"] = {{"tools", tools}};
    } else {
        // Any other method, such as a notification, gets 202 with no body.
        response.status = 202;
        return;
    }
    // As an event stream, the reply is a single "message" event followed by a blank line.
    if (service.eventStream)
        response.set_content("event: message\ndata: " + reply.dump() + "\n\n", "text/event-stream");
    else
        response.set_content(reply.dump(), "application/json");
}

void SandboxServer::answerChat(const ChatService& service, const std::string& body,
                               httplib::Response& response) {
    using nlohmann::json;
    const auto request = json::parse(body, nullptr, false);
    // Anything without a "messages" array gets 400 with an error body in the chat-completion
    // style.
    if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array()) {
        response.status = 400;
        response.set_content(R"({"error":{"message":"messages are required"}})",
                             "application/json");
        return;
    }
    // The requested model is echoed back, with "orvek" when none is given.
    const auto model = request.value("model", std::string("orvek"));
    const json usage = {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
    // Without "stream": true the answer is one complete chat.completion with fixed token counts.
    if (!request.value("stream", false)) {
        const json reply = {{"id", "chatcmpl-sandbox"},
                            {"object", "chat.completion"},
                            {"created", 0},
                            {"model", model},
                            {"choices",
                             {{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", service.answer}}},
                               {"finish_reason", "stop"}}}},
                            {"usage", usage}};
        response.set_content(reply.dump(), "application/json");
        return;
    }
    const auto event = [&model](const json& delta, const json& finish) {
        return json{{"id", "chatcmpl-sandbox"},
                    {"object", "chat.completion.chunk"},
                    {"created", 0},
                    {"model", model},
                    {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
    };
    // Streaming sends two chunks: the role with the whole answer, then an empty delta with
    // finish_reason "stop" and the usage. A "[DONE]" line follows them.
    auto last = event(json::object(), "stop");
    last["usage"] = usage;
    std::string stream;
    for (const auto& data :
         {event({{"role", "assistant"}, {"content", service.answer}}, nullptr), last})
        stream += "data: " + data.dump() + "\n\n";
    response.set_content(stream + "data: [DONE]\n\n", "text/event-stream");
}

void SandboxServer::answer(const httplib::Request& request, httplib::Response& response) {
    // A path with no route answers 404.
    Route route = Fail{404};
    ReceivedRequest received;
    {
        const std::lock_guard lock(m_mutex);
        ++m_requests[request.path];
        // This request's headers replace the previous request's. Everything is recorded before
        // routing, so requests that get 404 or 401 are recorded too.
        auto& headers = m_lastHeaders[request.path];
        headers.clear();
        for (const auto& [name, value] : request.headers)
            if (!isConnectionNote(name))
                headers.emplace_back(lowerCase(name), value);
        if (const auto found = m_routes.find(request.path); found != m_routes.end())
            route = found->second;
        if (const auto required = m_required.find(request.path); required != m_required.end()) {
            // Named copies: clang 14 cannot capture structured bindings in a lambda.
            const auto& name = required->second.first;
            const auto& value = required->second.second;
            const bool given = std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
                return header.first == name && header.second == value;
            });
            if (!given)
                route = Respond{401, R"({"error":{"code":"invalid_api_key"}})", "application/json"};
        }
        // The JSON-RPC method, if the body has one, is left empty otherwise. The copy in
        // `received` lets answerMcp work outside the lock.
        const auto message = nlohmann::json::parse(request.body, nullptr, false);
        if (message.is_object() && message.contains("method") && message["method"].is_string())
            received.method = message["method"].get<std::string>();
        received.headers = headers;
        received.body = request.body;
        m_received[request.path].push_back(received);
    }
    // The lock is already released, so stalls and slow file sends hold back neither other requests
    // nor the route setters.
    if (const auto* mcp = std::get_if<McpService>(&route)) {
        if (request.method != "POST") {
            // No server-initiated stream: the protocol's answer for a GET it does not offer.
            response.status = 405;
            return;
        }
        answerMcp(*mcp, received, response);
        return;
    }
    if (const auto* chat = std::get_if<ChatService>(&route)) {
        if (request.method != "POST") {
            response.status = 405;
            return;
        }
        answerChat(*chat, request.body, response);
        return;
    }
    if (const auto* overLink = std::get_if<ServeOverLink>(&route)) {
        answerOverLink(request.path, *overLink, request, response);
        return;
    }
    if (std::holds_alternative<Stall>(route)) {
        hold(response);
        return;
    }
    if (const auto* respond = std::get_if<Respond>(&route)) {
        response.status = respond->status;
        response.set_content(respond->body, respond->contentType);
        return;
    }
    if (const auto* chunked = std::get_if<RespondChunked>(&route)) {
        response.status = 200;
        auto sent = std::make_shared<std::size_t>(0);
        response.set_chunked_content_provider(
            "application/json", [body = chunked->body, sent](std::size_t, httplib::DataSink& sink) {
                if (*sent == body->size()) {
                    sink.done();
                    return true;
                }
                const auto length = std::min(kChunk, body->size() - *sent);
                const bool written = sink.write(body->data() + *sent, length);
                *sent += length;
                return written;
            });
        return;
    }
    if (const auto* failure = std::get_if<Fail>(&route)) {
        response.status = failure->status;
        return;
    }
    if (const auto* redirect = std::get_if<Redirect>(&route)) {
        response.set_redirect(redirect->location, 302);
        return;
    }

    // Every other kind of route has returned above, so only ServeFile is left here.
    const auto& localPath = std::get<ServeFile>(route).localPath;
    // A paced reply sends a twentieth of the second's bytes, then waits out that twentieth.
    const auto pace = std::get<ServeFile>(route).bytesPerSecond;
    // At 100000 bytes a second, pieces are 5000 bytes every 50 ms. A pace under 20 still sends 1
    // byte a call. Unpaced replies use kChunk.
    const std::size_t chunk = pace > 0 ? std::max<std::size_t>(pace / 20, 1) : kChunk;
    std::error_code error;
    const auto size = std::filesystem::file_size(localPath, error);
    auto reader = std::make_shared<FileReader>();
    reader->in.open(localPath, std::ios::binary);
    if (error || !reader->in) {
        response.status = 404;
        return;
    }
    // With the size known, the server asks for ranges by offset and length, so the provider seeks
    // to each offset rather than keeping its own position.
    response.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [reader, chunk, pace](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // 50 ms is the twentieth of a second each paced piece waits.
            if (pace > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // A call sends at most one chunk, even when more of the requested length remains.
            reader->buffer.resize(std::min(length, chunk));
            reader->in.clear();
            reader->in.seekg(static_cast<std::streamoff>(offset));
            reader->in.read(reader->buffer.data(),
                            static_cast<std::streamsize>(reader->buffer.size()));
            const auto count = reader->in.gcount();
            // A file that shrank since its size was taken ends the reply early.
            if (count <= 0)
                return false;
            // A failed write returns false, which aborts the reply.
            return sink.write(reader->buffer.data(), static_cast<std::size_t>(count));
        });
}

} // namespace orvek::sandbox
