/*
 * Tests the checkDDFile, getDDFile and putDDFile commands against a DD repository in a temporary
 * folder. The fixture puts one file in the base store. The tests check which record and content
 * each command answers, what lands in the user store, and which error each kind of bad input or
 * blocked store gives. File names in both stores are built as protocol/manufacturer/device type/
 * followed by device revision and DD revision as two hex digits each, so info(3) is found as
 * 0503.fm8.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ApiTestSupport.h"

namespace {

using namespace tarvel::test;

// Code -32030 is the generic category's first value mapped into its band, as the band table in
// RpcErrorMappingTest shows.
const std::string kFileNotFound = errorReply(-32030, "Generic, File not found");

/// The record of manufacturer 0x00001a, device type 0x1234, device revision 5.
json info(int ddRevision, int deviceRevision = 5) {
    // Five members make one record, and each test varies one of them. The default device revision
    // of 5 matches the folder the fixture fills, so info(n) differs from the stored record only in
    // its DD revision.
    return {{"protocolType", "HART"}, {"manufacturerId", 26}, {"deviceType", 4660},
            {"deviceRevision", deviceRevision}, {"ddRevision", ddRevision}};
}

/// The base repository holds DD revision 3 of that device.
class DDFileCommandsTest : public ApiTest {
protected:
    DDFileCommandsTest() {
        std::filesystem::create_directories(dir / "base/HART/00001a/1234");
        writeText(dir / "base/HART/00001a/1234/0503.fm8", "base file");
    }
};

// Asking with DD revision 0 gives the record of revision 3, the only one stored. After revision 4
// is put into the user store, asking for revision 3 yields revision 4, so the newest stored
// revision is answered rather than the one asked. Device revision 6 has no file in either store.
TEST_F(DDFileCommandsTest, LookUpFetchAndStore) {
    EXPECT_EQ(call("checkDDFile", json{{"ddFileInfo", info(0)}}), resultReply(info(3).dump()));
    EXPECT_EQ(call("getDDFile", json{{"ddFileInfo", info(0)}}),
              resultReply(json{{"ddFileContentBase64", "YmFzZSBmaWxl"}, {"ddFileInfo", info(3)}}.dump()));
    EXPECT_EQ(call("putDDFile", json{{"ddFile", {{"ddFileInfo", info(4)}, {"ddFileContentBase64", "bmV3"}}}}), kNullReply);
    // The user store is created by the put, and the file holds the decoded content, not its Base64
    // text.
    EXPECT_EQ(readText(dir / "user/HART/00001a/1234/0504.fm8"), "new");
    EXPECT_EQ(call("getDDFile", json{{"ddFileInfo", info(3)}}),
              resultReply(json{{"ddFileContentBase64", "bmV3"}, {"ddFileInfo", info(4)}}.dump()));
    EXPECT_EQ(call("checkDDFile", json{{"ddFileInfo", info(0, 6)}}), kFileNotFound);
    EXPECT_EQ(call("getDDFile", json{{"ddFileInfo", info(0, 6)}}), kFileNotFound);
}

TEST_F(DDFileCommandsTest, ContentThatIsNotBase64IsTheRepositorysError) {
    // Content is decoded before anything is written, so a bad character gives the repository's
    // Base64 error.
    EXPECT_EQ(call("putDDFile", json{{"ddFile", {{"ddFileInfo", info(4)}, {"ddFileContentBase64", "b!V3"}}}}),
              errorReply(-32010, "DDRepoManager, Base64 processing error"));
    // Not even the user folder is created when decoding fails.
    EXPECT_FALSE(std::filesystem::exists(dir / "user"));
}

TEST_F(DDFileCommandsTest, AStoreThatCannotBeWrittenIsAnAccessError) {
    // A regular file named like the user store stands where the folder would be created, so the
    // store cannot be made.
    writeText(dir / "user", "a file where the folder should be");
    EXPECT_EQ(call("putDDFile", json{{"ddFile", {{"ddFileInfo", info(4)}, {"ddFileContentBase64", "bmV3"}}}}),
              errorReply(-32031, "Generic, Access error"));
}

TEST_F(DDFileCommandsTest, RecordsThatCannotBeReadAreInvalidParams) {
    auto notHart = info(1);
    notHart["protocolType"] = "FF";
    auto tooWide = info(1);
    // Values above 255 cannot fill the two hex digits of the file name.
    tooWide["deviceRevision"] = 256;
    auto noRevision = info(1);
    noRevision.erase("ddRevision");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"check without params", request("checkDDFile")},
        {"check without the record", request("checkDDFile", json{{"info", info(1)}})},
        {"check another protocol", request("checkDDFile", json{{"ddFileInfo", notHart}})},
        {"get a revision out of range", request("getDDFile", json{{"ddFileInfo", tooWide}})},
        {"get without DD revision", request("getDDFile", json{{"ddFileInfo", noRevision}})},
        {"get without params", request("getDDFile")},
        {"put without params", request("putDDFile")},
        {"put without content", request("putDDFile", json{{"ddFile", {{"ddFileInfo", info(4)}}}})},
        {"put content that is no text", request("putDDFile", json{{"ddFile", {{"ddFileInfo", info(4)}, {"ddFileContentBase64", 1}}}})},
        // The record is read before the content: a bad record is the params' fault.
        {"put a bad record", request("putDDFile", json{{"ddFile", {{"ddFileInfo", notHart}, {"ddFileContentBase64", "!"}}}})},
    };
    // Each case carries its own name in the trace, so a failure points at the request that caused
    // it.
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(text), kInvalidParams);
    }
    // None of the refused puts creates the user store.
    EXPECT_FALSE(std::filesystem::exists(dir / "user"));
}

}  // namespace
