// The document kept for a source: parsed once for each version of the text, shared by the calls
// that can use it, and never held on to past a change, whatever the look tells.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/KeptDocument.h"
#include "support/GatedSource.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvel::settings_manager::KeptDocument;
using tarvel::test::GatedSource;

class Kept : public ::testing::Test {
protected:
    int value() { return kept.current().document->at("a").get<int>(); }

    GatedSource source{R"({"a": 1})"};
    std::atomic<int> parses{0};
    KeptDocument kept{source, [this](const std::string& text) {
                          ++parses;
                          return json::parse(text);
                      }};
};

TEST_F(Kept, AnUnchangedTextIsReadAndParsedOnce) {
    const auto first = kept.current();
    EXPECT_EQ(kept.current().document, first.document);
    EXPECT_EQ(kept.current().document, first.document);
    EXPECT_EQ(source.readCount(), 1);
    EXPECT_EQ(parses, 1);
    EXPECT_EQ(first.textSize, std::string(R"({"a": 1})").size());
}

TEST(KeptDocument, AChangeIsInTheNextCallWhateverTheLookTells) {
    const struct {
        const char* name;
        bool look;
        bool settled;
        bool sameVersion;  // a change the look cannot tell: the same size within the same tick
    } cases[] = {
        {"a settled look that changed", true, true, false},
        {"a look not settled that stayed the same", true, false, true},
        {"no look", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatedSource source(R"({"a": 1})");
        source.setLook(c.look, c.settled);
        int parses = 0;
        KeptDocument kept(source, [&parses](const std::string& text) {
            ++parses;
            return json::parse(text);
        });
        const auto value = [&] { return kept.current().document->at("a").get<int>(); };
        ASSERT_EQ(value(), 1);
        // Read again where the look cannot be believed, but not parsed again.
        ASSERT_EQ(value(), 1);
        EXPECT_EQ(source.readCount(), c.look && c.settled ? 1 : 2);
        EXPECT_EQ(parses, 1);
        source.edit(R"({"a": 2})", c.sameVersion);
        EXPECT_EQ(value(), 2);
    }
}

TEST_F(Kept, CallsThatFindTheTextChangedReadItOnceForAll) {
    source.readGate.holdNext();
    auto first = std::async(std::launch::async, [&] { return value(); });
    ASSERT_TRUE(source.readGate.waitHeld());
    // Nothing kept yet: both look, find nothing they can use, and wait for the one read.
    auto second = std::async(std::launch::async, [&] { return value(); });
    auto third = std::async(std::launch::async, [&] { return value(); });
    ASSERT_TRUE(source.waitLooks(4));
    source.readGate.release();
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 1);
    EXPECT_EQ(third.get(), 1);
    EXPECT_EQ(source.readCount(), 1);
    EXPECT_EQ(parses, 1);
}

TEST_F(Kept, ACallHeldInItsLookHoldsUpNoOther) {
    ASSERT_EQ(value(), 1);
    source.lookGate.holdNext();
    auto held = std::async(std::launch::async, [&] { return value(); });
    ASSERT_TRUE(source.lookGate.waitHeld());
    auto other = std::async(std::launch::async, [&] { return value(); });
    const auto answered = other.wait_for(10s);
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
    source.lookGate.release();
    ASSERT_EQ(answered, std::future_status::ready) << "a read waited for the one held";
    EXPECT_EQ(other.get(), 1);
    EXPECT_EQ(held.get(), 1);
}

TEST_F(Kept, AWriteInProgressHoldsUpOnlyTheCallsThatNeedTheSource) {
    ASSERT_EQ(value(), 1);
    source.writeGate.holdNext();
    auto written = std::make_shared<const json>(json{{"a", 2}});
    auto write = std::async(std::launch::async, [&] { kept.write(written, written->dump()); });
    ASSERT_TRUE(source.writeGate.waitHeld());
    // The file is as it was until the write is done: the kept document is still its own.
    EXPECT_EQ(value(), 1);
    // A call that must read the source waits for the write, and gets what it wrote.
    source.setLook(false);
    auto reading = std::async(std::launch::async, [&] { return kept.current().document; });
    EXPECT_EQ(reading.wait_for(200ms), std::future_status::timeout);
    source.writeGate.release();
    write.get();
    EXPECT_EQ(reading.get(), written);
    EXPECT_EQ(parses, 1) << "the written text is known";
}

}  // namespace
