/*
 * Builds a deployment's MCP endpoint from its MCP URL, the proxy route for that URL, and the CA
 * and connect-to settings.
 */
#include "mcp/McpEndpoint.h"

#include "config/ServiceEndpoints.h"

namespace orvek::mcp {

McpEndpoint McpEndpoint::of(const installer::Deployment& deployment) {
    auto url = config::ServiceEndpoints(deployment.apiBase).mcp();
    auto proxy = deployment.proxyRoute(url);
    return {std::move(url), deployment.extraTrustedCa, deployment.apiConnectTo, std::move(proxy)};
}

} // namespace orvek::mcp
