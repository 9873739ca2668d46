// The manifest's writing step driven in-process, where a test can act between its checks and
// the moment the finished file gets its name.

#include "ReleaseManifest.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TempHome.h"
#include "TestRelease.h"
#include "base/CrashPoint.h"
#include "installer/Deployment.h"

namespace orvek::tools {
namespace {

namespace fs = std::filesystem;
using test::validManifest;

TEST(ReleaseManifest, AFileMadeAfterTheExistenceCheckIsNotReplaced) {
    const test::TempHome folder;
    const auto output = folder / "payloads.json";
    std::string refusal;
    try {
        ReleaseManifest::write(validManifest(), output,
                               installer::Deployment::production().helperArchiveHash,
                               [&](base::CrashPoint, std::string_view) {
                                   folder.write("payloads.json", "another release");
                               });
    } catch (const ReleaseRefusal& error) {
        refusal = error.what();
    }
    EXPECT_EQ(refusal, output.string() + " уже существует: удалите его или выберите другое имя.");
    EXPECT_EQ(test::slurp(output), "another release");
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path(), output);
}

} // namespace
} // namespace orvek::tools
