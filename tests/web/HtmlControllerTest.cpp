#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/Files.h"
#include "server/Loggers.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "web/HtmlController.h"

namespace {

namespace fs = std::filesystem;
using tarvel::web_server::HtmlController;

constexpr const char* kUnknownType = "error Unknown Mime-Type. Header not set";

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

TEST(HtmlController, PathTailIsTheTargetAsItArrived) {
    EXPECT_EQ(HtmlController::pathTail("/js/app.js"), "js/app.js");
    EXPECT_EQ(HtmlController::pathTail("//a.css"), "a.css");
    EXPECT_EQ(HtmlController::pathTail("/app.js?v=2"), "app.js?v=2");
    EXPECT_EQ(HtmlController::pathTail("/a%20b/%2e%2e"), "a%20b/%2e%2e");
    EXPECT_EQ(HtmlController::pathTail("///"), "");
    EXPECT_EQ(HtmlController::pathTail("/"), "");
}

TEST(HtmlController, PathsThatCouldLeaveTheWebRoot) {
    const std::pair<std::string, bool> cases[] = {
        {"index.html", true},
        {"a/b/c.js", true},
        {"./index.html", true},
        {"a..b/..c/d..", true},
        {"%2e%2e/secret", true},  // never decoded: a file of that name under the web root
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
    httplib::Response get(const std::string& target) const {
        httplib::Request request;
        request.method = "GET";
        request.target = target;
        httplib::Response response;
        controller.get(request, response);
        return response;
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
    cases.push_back({"/rpc?x", "a file named rpc?x", std::nullopt});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto before = log.count(kUnknownType);
        const auto response = get(c.target);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        if (c.type) {
            EXPECT_EQ(response.get_header_value("Content-Type"), *c.type);
            EXPECT_EQ(log.count(kUnknownType), before);
        } else {
            // Left empty for the server to drop (the library would put "text/plain" there).
            EXPECT_EQ(response.get_header_value_count("Content-Type"), 1u);
            EXPECT_EQ(response.get_header_value("Content-Type"), "");
            EXPECT_EQ(log.count(kUnknownType), before + 1);
        }
    }
}

TEST_F(HtmlControllerFiles, NotFoundForWhatIsNoFileUnderTheWebRoot) {
    const std::string targets[] = {
        "/missing.js",
        "/folder.html",
        "/css",
        "/index.html?v=2",
        "/rpc",
        "/../secret.txt",
        "/css/../../secret.txt",
        "/css/..%2f..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/" + (dir / "secret.txt").string(),  // "//tmp/..." arrives as the tail "tmp/..."
        "/..\\secret.txt",
        std::string("/index.html\0", 12),
        // Windows' devices, in every folder and with any extension: never read as files.
        "/CON",
        "/NUL.txt",
        "/css/COM1",
        "/aux.html",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const auto response = get(target);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.body, "File not found");
    }
    EXPECT_EQ(log.count(kUnknownType), 0u);
}

TEST_F(HtmlControllerFiles, LinksServeOnlyWhatLiesInsideTheWebRoot) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    write("../outside/secret.txt", "outside");
    fs::create_symlink("../outside/secret.txt", root / "up.txt");
    fs::create_symlink(dir / "secret.txt", root / "absolute.txt");
    fs::create_symlink("/etc/passwd", root / "passwd.txt");
    fs::create_directory_symlink(dir / "outside", root / "linked");
    fs::create_symlink("missing.html", root / "dangling.html");
    fs::create_symlink("css/site.css", root / "inside.css");
    fs::create_directory_symlink("css", root / "styles");
    const std::pair<const char*, int> cases[] = {
        {"/up.txt", 404},     {"/absolute.txt", 404}, {"/passwd.txt", 404},  {"/linked/secret.txt", 404},
        {"/dangling.html", 404}, {"/inside.css", 200}, {"/styles/site.css", 200},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, status);
    }

    // The web root may itself be a link: what lies inside its target is served.
    fs::create_directory_symlink(root, dir / "HtmlLink");
    const HtmlController throughLink{dir / "HtmlLink"};
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(std::string("through a link: ") + target);
        httplib::Request request;
        request.target = target;
        httplib::Response response;
        throughLink.get(request, response);
        EXPECT_EQ(response.status, status);
    }
#endif
}

TEST_F(HtmlControllerFiles, RootWithoutIndexAndNoPath) {
    tarvel::helpers::removeFile(root / "index.html");
    EXPECT_EQ(get("/").status, 404);
    EXPECT_FALSE(controller.readWebFile(std::nullopt));
    // The absolute path is refused before it is joined: the join would replace the web root.
    EXPECT_FALSE(controller.readWebFile((dir / "secret.txt").string()));
}

}  // namespace
