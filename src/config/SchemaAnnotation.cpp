#include "config/SchemaAnnotation.h"

namespace orvek::config {

base::Bytes SchemaAnnotation::annotated(std::string_view bytes) {
    // The wizard writes its files without leading white space, so the brace is the first byte.
    if (!bytes.starts_with('{'))
        return base::Bytes(bytes);
    base::Bytes result(kOpening);
    result.append(bytes.substr(1));
    return result;
}

bool SchemaAnnotation::holds(std::string_view current, std::string_view owned) {
    return current == owned || current == annotated(owned);
}

} // namespace orvek::config
