#include "base/PropertyList.h"

#include <gtest/gtest.h>

#include "base/PlistError.h"

namespace orvek::base {
namespace {

using Strings = std::map<std::string, std::string>;

// The same dictionary as the XML case below, written by Python's plistlib in the binary form:
// keys and ASCII values as bytes, the Cyrillic value as UTF-16, a boolean, an integer and a
// nested dictionary.
const std::string kBinary(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd5\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x5f\x10\x12"
    "\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5c\x43\x46\x42"
    "\x75\x6e\x64\x6c\x65\x4e\x61\x6d\x65\x55\x43\x6f\x75\x6e\x74\x5f\x10\x19\x4c\x53\x52\x65"
    "\x71\x75\x69\x72\x65\x73\x4e\x61\x74\x69\x76\x65\x45\x78\x65\x63\x75\x74\x69\x6f\x6e\x56"
    "\x4e\x65\x73\x74\x65\x64\x5f\x10\x13\x61\x69\x2e\x6f\x70\x65\x6e\x63\x6f\x64\x65\x2e\x64"
    "\x65\x73\x6b\x74\x6f\x70\x65\x04\x1e\x04\x40\x04\x32\x04\x35\x04\x3a\x10\x03\x09\xd1\x01"
    "\x0b\x55\x69\x6e\x6e\x65\x72\x08\x13\x28\x35\x3b\x57\x5e\x74\x7f\x81\x82\x85\x00\x00\x00"
    "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x8b",
    183);

const char* const kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>ai.opencode.desktop</string>
	<key>CFBundleName</key>
	<string>Орвек</string>
	<key>Count</key>
	<integer>3</integer>
	<key>LSRequiresNativeExecution</key>
	<true/>
	<key>Nested</key>
	<dict>
		<key>CFBundleIdentifier</key>
		<string>inner</string>
	</dict>
</dict>
</plist>
)";

// Run against the reader of the platform the test is built on: Core Foundation's on a Mac,
// libplist's elsewhere; both must give the same strings.
TEST(PropertyListStrings, ReadsTheTopLevelStringsOfXmlAndBinaryLists) {
    const Strings expected{{"CFBundleIdentifier", "ai.opencode.desktop"},
                           {"CFBundleName", "Орвек"}};
    EXPECT_EQ(propertyListStrings(kXml, "/a/Info.plist"), expected);
    EXPECT_EQ(propertyListStrings(kBinary, "/a/Info.plist"), expected);
}

TEST(PropertyListStrings, GivesNoneForATopThatIsNoDictionary) {
    const char* const array = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array><string>CFBundleIdentifier</string></array></plist>)";
    const char* const string = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><string>ai.opencode.desktop</string></plist>)";
    for (const char* text : {array, string})
        EXPECT_EQ(propertyListStrings(text, "/a/Info.plist"), Strings{}) << text;
}

TEST(PropertyListStrings, RefusesBytesThatAreNoPropertyList) {
    // Broken in every form a reader may try: binary, XML, and the old text form Core Foundation
    // also reads.
    const std::string cut = kBinary.substr(0, 40);
    const std::string unclosed = std::string(kXml).substr(0, 200);
    const std::string oldForm = "{ CFBundleIdentifier = (";
    for (const std::string& bytes :
         {std::string(), std::string("bplist00junk"), cut, unclosed, oldForm}) {
        try {
            (void)propertyListStrings(bytes, "/Applications/OpenCode.app/Contents/Info.plist");
            ADD_FAILURE() << "accepted: " << bytes;
        } catch (const PlistError& error) {
            EXPECT_EQ(error.path(), "/Applications/OpenCode.app/Contents/Info.plist");
            EXPECT_STREQ(
                error.what(),
                "Не удалось прочитать Info.plist «/Applications/OpenCode.app/Contents/Info.plist»: файл повреждён.");
        }
    }
}

} // namespace
} // namespace orvek::base
