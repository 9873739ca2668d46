/*
 * Reads the top-level string values of an XML or binary property list with libplist. The parsed
 * tree, the dictionary iterator and each key handed back are held by unique_ptrs, so each is freed
 * on every path out, including a throw from emplace.
 */
#include "base/PropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include <plist/plist.h>

#include "base/PlistError.h"

namespace orvek::base {

namespace {

struct PlistFree {
    void operator()(plist_t node) const noexcept { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

} // namespace

// Off the Mac, libplist. plist_from_xml and plist_from_bin keep their argument lists across
// libplist releases, unlike plist_from_memory; a node left null is the only failure report both
// generations share.
std::map<std::string, std::string> propertyListStrings(const Bytes& bytes,
                                                       const std::filesystem::path& path) {
    // libplist takes a 32-bit length, so larger input is refused as no property list rather than
    // cut short.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw PlistError(path);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    plist_t parsed = nullptr;
    // The bytes' own header picks which reader runs.
    if (plist_is_binary(bytes.data(), length))
        plist_from_bin(bytes.data(), length, &parsed);
    else
        plist_from_xml(bytes.data(), length, &parsed);
    if (parsed == nullptr)
        throw PlistError(path);
    const PlistHandle root(parsed);

    std::map<std::string, std::string> strings;
    // A valid list whose top is an array or a scalar yields an empty map, not an error.
    if (plist_get_node_type(root.get()) != PLIST_DICT)
        return strings;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root.get(), &iterator);
    const std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root.get(), iterator, &key, &item);
        // A null key marks the end of the dictionary.
        if (key == nullptr)
            break;
        const std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
        // Null items and non-string values are skipped; their key is still freed by keyOwner.
        if (item == nullptr || plist_get_node_type(item) != PLIST_STRING)
            continue;
        std::uint64_t size = 0;
        const char* text = plist_get_string_ptr(item, &size);
        // The length comes from libplist rather than from a terminator, so a value with an
        // embedded NUL keeps all its bytes.
        if (text != nullptr)
            strings.emplace(key, std::string(text, size));
    }
    return strings;
}

} // namespace orvek::base
