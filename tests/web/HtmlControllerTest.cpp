#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Loggers.h"
#include "helpers/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "web/HtmlController.h"
#include "web/SystemLinks.h"

namespace {

namespace fs = std::filesystem;
using tarvel::test::SystemLinks;
using tarvel::web_server::HtmlController;

constexpr const char* kUnknownType = "error Unknown Mime-Type. Header not set";

/// What a client receives of a reply: the body, or the file's pieces as the server reads them,
/// until the length promised; `whole` is false when the file ended short of it (the server then
/// ends the connection).
struct Delivery {
    std::string bytes;
    bool whole = true;
};

/// `afterFirstPiece` runs once the first piece has gone, as a change made while the file is sent.
Delivery deliver(tarvel::web_server::HttpReply& reply, const std::function<void()>& afterFirstPiece = {}) {
    if (!reply.file) return {reply.body, true};
    Delivery delivery;
    char piece[65536];
    for (int pieces = 0;; ++pieces) {
        const auto got = reply.file->next(piece, sizeof piece);
        if (!got) {
            delivery.whole = false;
            break;
        }
        if (*got == 0) break;
        delivery.bytes.append(piece, *got);
        if (afterFirstPiece && pieces == 0) afterFirstPiece();
    }
    return delivery;
}

/// Bytes that differ from one place of the file to the next, so that a piece out of its place shows.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(HtmlController, ExtensionAndContentType) {
    struct Case {
        const char* path;
        std::optional<std::string> extension;
        std::optional<std::string> type;
    };
    const Case cases[] = {
        {"index.html", ".html", "text/html"},
        {"js/app.js", ".js", "text/javascript"},
        {"data.json", ".json", "application/json"},
        {"dd/a.fm8", ".fm8", "application/octet-stream"},
        {"logo.svg", ".svg", "image/svg+xml"},
        {"css/site.css", ".css", "text/css"},
        {"favicon.ico", ".ico", "image/x-icon"},
        {"page.htm", ".htm", std::nullopt},
        {"image.png", ".png", std::nullopt},
        {"INDEX.HTML", ".HTML", std::nullopt},
        {"App.JS", ".JS", std::nullopt},
        {"lib.d/readme", ".d/readme", std::nullopt},
        {"archive.tar.gz", ".gz", std::nullopt},
        {"index.html?v=2", ".html?v=2", std::nullopt},
        {"README", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HtmlController::getExtension(c.path), c.extension);
        EXPECT_EQ(HtmlController::getMimeType(c.path), c.type);
    }
}

TEST(HtmlController, PathsThatCouldLeaveTheWebRoot) {
    const std::pair<std::string, bool> cases[] = {
        {"index.html", true},
        {"a/b/c.js", true},
        {"./index.html", true},
        {"a..b/..c/d..", true},
        {"%2e%2e/secret", true},  // a name of its own: paths come here decoded
        {"...", true},
        {"..", false},
        {"../secret.txt", false},
        {"a/../../secret.txt", false},
        {"a/..", false},
        {"a\\..\\secret.txt", false},
        {"a/..\\b", false},
        {std::string("index.html\0.js", 14), false},
    };
    for (const auto& [path, inside] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(HtmlController::staysInside(path), inside);
    }
}

class HtmlControllerFiles : public testing::Test {
protected:
    HtmlControllerFiles() {
        write("index.html", "<html>index</html>");
        write("css/site.css", "body{}");
        write("dd/a.fm8", std::string("\x00\x01\xff", 3));
        write("favicon.ico", "ico");
        write("App.JS", "upper");
        write("README", "readme");
        write("lib.d/readme", "in lib.d");
        write("empty.json", "");
#ifndef _WIN32  // no "?" in Windows' file names
        write("rpc?x", "a file named rpc?x");
#endif
        tarvel::helpers::createDirectories(root / "folder.html");
        tarvel::helpers::writeTextFile(dir / "secret.txt", "secret");
    }
    void write(const std::string& relative, const std::string& content) {
        tarvel::helpers::createDirectories((root / relative).parent_path());
        tarvel::helpers::writeTextFile(root / relative, content);
    }
    /// A file of the folder "outside" beside the web root.
    void writeOutside(const std::string& name, const std::string& content) {
        tarvel::helpers::createDirectories(dir / "outside");
        tarvel::helpers::writeTextFile(dir / "outside" / name, content);
    }
    void writeBytes(const std::string& relative, const std::string& content) {
        tarvel::helpers::writeBinaryFile(root / relative, tarvel::helpers::Bytes(content.begin(), content.end()));
    }
    tarvel::web_server::HttpReply get(const std::string& target) const { return controller.get(target); }
    static tarvel::web_server::HttpReply getFrom(const HtmlController& from, const std::string& target) {
        return from.get(target);
    }

    tarvel::test::TempDir dir;
    const fs::path root = dir / "Html";
    const HtmlController controller{root};
    tarvel::test::LogCapture log{tarvel::zef_server::loggers::webServer()};
};

TEST_F(HtmlControllerFiles, ServesTheFileWithItsTypeOrNone) {
    struct Case {
        const char* target;
        std::string body;
        std::optional<std::string> type;  // nothing: no Content-Type header at all
    };
    std::vector<Case> cases = {
        {"/", "<html>index</html>", "text/html"},
        {"///", "<html>index</html>", "text/html"},
        {"/index.html", "<html>index</html>", "text/html"},
        {"//css//site.css", "body{}", "text/css"},
        {"/dd/a.fm8", std::string("\x00\x01\xff", 3), "application/octet-stream"},
        {"/favicon.ico", "ico", "image/x-icon"},
        {"/empty.json", "", "application/json"},
        {"/App.JS", "upper", std::nullopt},
        {"/README", "readme", std::nullopt},
        {"/lib.d/readme", "in lib.d", std::nullopt},
    };
#ifndef _WIN32
    cases.push_back({"/rpc%3Fx", "a file named rpc?x", std::nullopt});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto reply = get(c.target);
        EXPECT_EQ(reply.status, 200);
        const auto delivery = deliver(reply);
        EXPECT_TRUE(delivery.whole);
        EXPECT_EQ(delivery.bytes, c.body);
        if (c.type) {
            EXPECT_EQ(reply.fields.value("Content-Type"), *c.type);
        } else {
            EXPECT_FALSE(reply.fields.has("Content-Type"));
        }
    }
    // Once for each extension: ".JS", ".d/readme" and none.
    EXPECT_EQ(log.count(kUnknownType), 3u);
}

// Each file of a kind without a type would repeat the line, flushed, on an I/O thread: it comes
// once for each extension while the controller serves, from however many threads.
TEST_F(HtmlControllerFiles, AnUnknownExtensionIsLoggedOnce) {
    const std::vector<std::string> names = {"a.png", "b.png", "c.webp", "d.woff2", "README", "LICENSE"};
    for (const auto& name : names) write(name, name);
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int client = 0; client < 4; ++client) {
        clients.emplace_back([&, client] {
            for (int i = 0; i < 75; ++i) {
                const auto& name = names[(client + i) % names.size()];
                if (get("/" + name).status == 200) ++served;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(served, 300);
    EXPECT_EQ(log.count(kUnknownType), 4u) << "one for .png, .webp, .woff2 and none";
    // A new pass, a new controller: said again.
    const HtmlController next{root};
    EXPECT_EQ(getFrom(next, "/a.png").status, 200);
    EXPECT_EQ(log.count(kUnknownType), 5u);
}

TEST_F(HtmlControllerFiles, NotFoundForWhatIsNoFileUnderTheWebRoot) {
    const std::string targets[] = {
        "/missing.js",
        "/folder.html",
        "/css",
        "/rpc",
        "/../secret.txt",
        "/css/../../secret.txt",
        "/css/..%2f..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/" + (dir / "secret.txt").string(),  // "//tmp/..." is the path "tmp/..."
        "/..\\secret.txt",
        "/..%5Csecret.txt",
        "/index.html.",  // the name as written: Windows' old names would drop the dot
        // Windows' devices, in every folder and with any extension: never read as files.
        "/CON",
        "/NUL.txt",
        "/css/COM1",
        "/aux.html",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const auto reply = get(target);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "File not found");
    }
    EXPECT_EQ(log.count(kUnknownType), 0u);
}

TEST_F(HtmlControllerFiles, LinksServeOnlyWhatLiesInsideTheWebRoot) {
    if (!SystemLinks::available()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    writeOutside("secret.txt", "outside");
    std::vector<SystemLinks::Link> made = {
        {"../outside/secret.txt", root / "up.txt"},
        {dir / "secret.txt", root / "absolute.txt"},
        {dir / "outside", root / "linked"},
        {"missing.html", root / "dangling.html"},
        {"css/site.css", root / "inside.css"},
        {"css", root / "styles"},
    };
#ifndef _WIN32
    // Not under wine, which would remove the system's file for its link.
    made.push_back({"/etc/passwd", root / "passwd.txt"});
#endif
    const SystemLinks links(made);
    const std::pair<const char*, int> cases[] = {
        {"/up.txt", 404},     {"/absolute.txt", 404}, {"/passwd.txt", 404},  {"/linked/secret.txt", 404},
        {"/dangling.html", 404}, {"/inside.css", 200}, {"/styles/site.css", 200},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, status);
    }

    // The web root may itself be a link: what lies inside its target is served.
    const SystemLinks rootLink({{root, dir / "HtmlLink"}});
    const HtmlController throughLink{dir / "HtmlLink"};
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(std::string("through a link: ") + target);
        EXPECT_EQ(getFrom(throughLink, target).status, status);
    }
}

// Another program of the machine swaps, by rename, a file and a folder of the web root with links
// out while the files are fetched: what is served is checked where it was opened, so not one
// byte from outside is ever served, whatever the moment of the swap.
TEST_F(HtmlControllerFiles, ALinkSwappedInWhileServingNeverLeadsOut) {
#ifdef _WIN32
    GTEST_SKIP() << "wine names an open file by its path, looked up apart from the open: a swap between "
                    "the two goes unseen (Windows names the file it opened)";
#endif
    writeOutside("page.html", "outside");
    write("swapped.html", "inside");
    write("swapped/page.html", "inside");
    const SystemLinks links({{"../outside/page.html", root / "swapped.html.link"}, {"../outside", root / "swapped.link"}});
    const std::pair<const char*, fs::path> fetched[] = {{"/swapped.html", root / "swapped.html"},
                                                        {"/swapped/page.html", root / "swapped"}};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<bool> leaked{false};
    std::atomic<long> fetches{0};
    std::atomic<long> served{0};
    {
        const SystemLinks::Swapper swapper({root / "swapped.html", root / "swapped"});
        std::vector<std::thread> fetchers;
        for (const auto& [target, place] : fetched) {
            fetchers.emplace_back([&, target = std::string(target)] {
                while (!leaked && std::chrono::steady_clock::now() < deadline) {
                    auto reply = get(target);
                    ++fetches;
                    if (reply.status != 200) continue;
                    ++served;
                    const auto delivery = deliver(reply);
                    if (delivery.bytes != "inside" || !delivery.whole) {
                        leaked = true;
                        ADD_FAILURE() << target << " served '" << delivery.bytes << "'";
                    }
                }
            });
        }
        for (auto& fetcher : fetchers) fetcher.join();
    }
    EXPECT_FALSE(leaked) << "after " << fetches << " fetches";
    // Both states were met, or the test proves nothing.
    EXPECT_GT(served, 0) << "the real files were never served";
    EXPECT_GT(fetches, served) << "the links were never met";
}

// A large file goes out whole and intact, in pieces read from the open file as they are sent:
// a download does not hold the file in memory. On Linux one that the user replaces meanwhile (a
// new file renamed over it) still sends what it began with; Windows refuses such a rename while
// the file is open, and a copy over it writes in place (the next test).
TEST_F(HtmlControllerFiles, ALargeFileIsSentWholeInPiecesFromTheOpenFile) {
    const auto content = patterned((5u << 20) + 123);
    writeBytes("big.fm8", content);
    auto reply = get("/big.fm8");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.fields.value("Content-Type"), "application/octet-stream");
    ASSERT_TRUE(reply.file);
    EXPECT_TRUE(reply.body.empty()) << "the file was read whole into the reply";
    write("new.fm8", "the user's new version");
    std::function<void()> replace;
#ifndef _WIN32
    replace = [&] { fs::rename(root / "new.fm8", root / "big.fm8"); };
#endif
    const auto delivery = deliver(reply, replace);
    EXPECT_TRUE(delivery.whole);
    EXPECT_EQ(delivery.bytes.size(), content.size());
    EXPECT_TRUE(delivery.bytes == content) << "the bytes differ from the file's";
#ifndef _WIN32
    auto next = get("/big.fm8");
    EXPECT_TRUE(deliver(next).bytes == "the user's new version") << "the next request gets the new one";
#endif
}

// The length sent in the head is the file's size when it was opened: a file cut while it is sent
// ends the reply short of it (the server then closes the connection), one that grows sends that
// length and no more.
TEST_F(HtmlControllerFiles, AFileThatChangesSizeWhileSentNeverGivesOtherThanItsLength) {
    const auto content = patterned(1u << 20);
    struct Case {
        const char* name;
        std::uintmax_t newSize;
        bool whole;
    };
    const Case cases[] = {
        {"cut to half", content.size() / 2, false},
        {"emptied", 0, false},
        {"grown", content.size() * 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("changing.js", content);
        auto reply = get("/changing.js");
        ASSERT_EQ(reply.status, 200);
        ASSERT_TRUE(reply.file);
        ASSERT_EQ(reply.file->size(), content.size());
        const auto delivery = deliver(reply, [&] { fs::resize_file(root / "changing.js", c.newSize); });
        EXPECT_EQ(delivery.whole, c.whole);
        EXPECT_LE(delivery.bytes.size(), content.size());
        EXPECT_TRUE(content.compare(0, delivery.bytes.size(), delivery.bytes) == 0) << "bytes not of the file";
        if (c.whole) {
            EXPECT_EQ(delivery.bytes.size(), content.size());
        }
    }
}

// The server keeps what it can of the web root between requests; each GET still finds the web
// root and its files as the disk has them at that moment, whatever happened to them since the last.
TEST_F(HtmlControllerFiles, EachGetFindsTheWebRootAsTheDiskHasItThen) {
    const auto body = [&](const char* target) {
        auto reply = get(target);
        return reply.status == 200 ? deliver(reply).bytes : std::to_string(reply.status);
    };
    const auto folderWith = [&](const fs::path& folder, const std::string& content) {
        tarvel::helpers::createDirectories(folder / "css");
        tarvel::helpers::writeTextFile(folder / "index.html", content);
        tarvel::helpers::writeTextFile(folder / "css" / "site.css", content + " css");
    };
    EXPECT_EQ(body("/index.html"), "<html>index</html>");
    struct Step {
        const char* change;
        std::function<void()> make;
        const char* index;  // what "/index.html" gives then
        const char* css;    // and "/css/site.css"
    };
    const Step steps[] = {
        {"the file replaced", [&] { write("index.html", "replaced"); }, "replaced", "body{}"},
        {"the web root replaced by another folder",
         [&] {
             folderWith(dir / "next", "next");
             fs::rename(root, dir / "before");
             fs::rename(dir / "next", root);
         },
         "next", "next css"},
        {"a folder of it replaced",
         [&] {
             folderWith(dir / "cssroot", "swapped");
             fs::remove_all(root / "css");
             fs::rename(dir / "cssroot" / "css", root / "css");
         },
         "next", "swapped css"},
        {"the web root removed", [&] { fs::remove_all(root); }, "404", "404"},
        {"the web root made again", [&] { folderWith(root, "again"); }, "again", "again css"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        EXPECT_EQ(body("/index.html"), step.index);
        EXPECT_EQ(body("/css/site.css"), step.css);
    }
    if (!SystemLinks::available()) return;
    // The web root a link, led elsewhere between two requests.
    folderWith(dir / "first", "first");
    folderWith(dir / "second", "second");
    fs::remove_all(root);
    {
        const SystemLinks link({{dir / "first", root}});
        EXPECT_EQ(body("/index.html"), "first");
    }
    const SystemLinks link({{dir / "second", root}});
    EXPECT_EQ(body("/index.html"), "second");
    EXPECT_EQ(body("/css/site.css"), "second css");
}

// The web root as the user may write it: a trailing separator, "." segments, '/' on Windows.
TEST_F(HtmlControllerFiles, TheWebRootHoweverItIsWritten) {
    for (const auto& written : {dir.path().string() + "/Html/", dir.path().string() + "/./Html/."}) {
        SCOPED_TRACE(written);
        auto reply = getFrom(HtmlController{written}, "/css/site.css");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(deliver(reply).bytes, "body{}");
    }
}

TEST_F(HtmlControllerFiles, RootWithoutIndexAndNoPath) {
    tarvel::helpers::removeFile(root / "index.html");
    EXPECT_EQ(get("/").status, 404);
    EXPECT_FALSE(controller.openWebFile(std::nullopt));
    // The absolute path is refused before it is joined: the join would replace the web root.
    EXPECT_FALSE(controller.openWebFile((dir / "secret.txt").string()));
}

}  // namespace
