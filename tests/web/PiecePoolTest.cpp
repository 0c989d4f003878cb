// The pieces a loop's file replies go out through: taken, given back once the reply is written,
// and kept within the pool's bound.

#include <string>
#include <vector>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include "helpers/Files.h"
#include "platform/FolderFile.h"
#include "support/TempDir.h"
#include "web/PiecePool.h"
#include "web/ReplyWriter.h"

namespace {

using tarvel::web_server::PiecePool;
using tarvel::web_server::ReplyWriter;

TEST(PiecePoolTest, APieceGivenBackIsTakenAgainOfItsOwnSizeAndTheBoundIsKept) {
    PiecePool pool;
    auto small = pool.take(1);
    auto large = pool.take(PiecePool::kSmallBytes + 1);
    EXPECT_EQ(small.size(), PiecePool::kSmallBytes);
    EXPECT_EQ(large.size(), PiecePool::kLargeBytes);
    const char* const smallBytes = small.data();
    const char* const largeBytes = large.data();
    pool.give(std::move(small));
    pool.give(std::move(large));
    pool.give(PiecePool::Piece());  // nothing
    EXPECT_EQ(pool.keptSmall(), 1u);
    EXPECT_EQ(pool.keptLarge(), 1u);
    EXPECT_EQ(pool.take(PiecePool::kSmallBytes).data(), smallBytes);
    EXPECT_EQ(pool.take(PiecePool::kLargeBytes).data(), largeBytes);
    EXPECT_EQ(pool.made(), 2u);

    // A burst takes more than the pool keeps: what comes back beyond the bound goes.
    for (const std::size_t bytes : {PiecePool::kSmallBytes, PiecePool::kLargeBytes}) {
        const auto bound = bytes == PiecePool::kSmallBytes ? PiecePool::kKeptSmall : PiecePool::kKeptLarge;
        std::vector<PiecePool::Piece> burst;
        for (std::size_t i = 0; i < bound + 5; ++i) burst.push_back(pool.take(bytes));
        for (auto& piece : burst) pool.give(std::move(piece));
        EXPECT_EQ(bytes == PiecePool::kSmallBytes ? pool.keptSmall() : pool.keptLarge(), bound) << bytes;
    }
}

class ReplyPiecesTest : public ::testing::Test {
protected:
    tarvel::test::TempDir dir;
    tarvel::web_server::ServingLimits limits;
    PiecePool pool;

    tarvel::web_server::HttpReply fileReply(const std::string& content) {
        tarvel::helpers::writeTextFile(dir / "f.js", content);
        tarvel::platform::OpenFile file;
        EXPECT_FALSE(tarvel::platform::openFileInFolder(dir.path(), "f.js", file));
        tarvel::web_server::HttpReply reply;
        reply.file.emplace(std::move(file));
        return reply;
    }

    // What an asynchronous write of the serializer's buffers does, all taken at once.
    static std::string writeAll(ReplyWriter& writer) {
        std::string wire;
        while (!writer.done()) {
            auto* const serializer = writer.next();
            if (!serializer) return wire + "<cut>";
            boost::system::error_code error;
            std::size_t bytes = 0;
            serializer->next(error, [&](boost::system::error_code&, const auto& buffers) {
                for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
                    wire.append(static_cast<const char*>(buffer.data()), buffer.size());
                    bytes += buffer.size();
                }
            });
            const bool wantsBody = error == boost::beast::http::error::need_buffer;
            if (error && !wantsBody) return wire + "<failed>";
            if (bytes != 0) serializer->consume(bytes);
            writer.wrote(bytes, wantsBody);
        }
        return wire;
    }
};

// Reply after reply on one connection, a small file's piece is the pool's, given back each time:
// one piece made for them all, and none held between them.
TEST_F(ReplyPiecesTest, ASmallFilesPieceGoesBackToThePoolOnceItsReplyIsWritten) {
    ReplyWriter writer(limits, pool);
    for (const auto& content : {std::string("first file"), std::string(PiecePool::kSmallBytes, 'x'), std::string("third")}) {
        writer.begin(fileReply(content), 11, true, false, ReplyWriter::Clock::now());
        const auto wire = writeAll(writer);
        EXPECT_EQ(wire.substr(wire.size() - content.size()), content);
        EXPECT_EQ(pool.keptSmall(), 0u) << "held while written";
        writer.finish();
        EXPECT_EQ(pool.keptSmall(), 1u) << "given back once written";
    }
    EXPECT_EQ(pool.made(), 1u);

    // HEAD sends no body and takes no piece.
    writer.begin(fileReply("head only"), 11, true, true, ReplyWriter::Clock::now());
    EXPECT_EQ(writeAll(writer).find("head only"), std::string::npos);
    EXPECT_EQ(pool.keptSmall(), 1u);
    writer.finish();
    EXPECT_EQ(pool.made(), 1u);
}

// A connection closed in the middle of its reply leaves the piece to the allocator with its
// writer: a write may still use it, and the writer may end on another thread than the pool's.
TEST_F(ReplyPiecesTest, APieceOfAReplyNotFinishedIsNotGivenBack) {
    {
        ReplyWriter writer(limits, pool);
        writer.begin(fileReply("cut short"), 11, true, false, ReplyWriter::Clock::now());
        ASSERT_NE(writer.next(), nullptr);
        writer.release();
    }
    EXPECT_EQ(pool.keptSmall(), 0u);
    EXPECT_EQ(pool.made(), 1u);
}

}  // namespace
