/*
 * Derives proxy routes and child environments for a deployment from its proxy settings and the
 * process environment.
 */
#include "installer/Deployment.h"

#include "base/ProcessEnvironment.h"

namespace orvek::installer {

namespace {

base::ProxyRoute routeIn(const Deployment& deployment, const std::string& url,
                         const base::Environment& environment) {
    // With no settings function, an empty ProxySettings is passed, so only the environment decides
    // the route.
    return base::proxyRoute(deployment.proxySettings ? deployment.proxySettings(url)
                                                     : base::ProxySettings{},
                            environment);
}

} // namespace

base::ProxyRoute Deployment::proxyRoute(const std::string& url) const {
    return routeIn(*this, url, base::currentEnvironment());
}

base::Environment Deployment::childEnvironment(const std::string& url) const {
    auto environment = base::currentEnvironment();
    // The route is read from the same copy it is applied to, before applyProxyRoute overwrites
    // that copy's proxy variables.
    base::applyProxyRoute(environment, routeIn(*this, url, environment));
    return environment;
}

const Deployment& Deployment::production() {
    static const Deployment kProduction;
    return kProduction;
}

} // namespace orvek::installer
