// File URLs as browsers write them: the query dropped, escapes decoded once as UTF-8, and every
// way of writing a path out of the app folder with escapes refused, through the real server.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WebFixture.h"
#include "helpers/Files.h"
#include "web/TargetPath.h"

namespace {

using tarvel::test::bodyOf;
using tarvel::test::headerOf;
using tarvel::test::statusOf;

using tarvel::web_server::isOriginForm;
using tarvel::web_server::readAbsoluteTarget;
using tarvel::web_server::readTargetPath;
using Fault = tarvel::web_server::TargetPath::Fault;

using TargetPathServed = tarvel::test::WebFixture;

TEST(TargetPath, DecodedOnceWithoutQueryOrFragment) {
    struct Case {
        std::string target;
        Fault fault;
        std::string path;
    };
    const Case cases[] = {
        {"/", Fault::none, ""},
        {"///", Fault::none, ""},
        {"/?lang=de", Fault::none, ""},
        {"/#top", Fault::none, ""},
        {"//css//site.css", Fault::none, "css//site.css"},
        {"/js/app.js?v=2#x", Fault::none, "js/app.js"},
        {"/a#b?c", Fault::none, "a"},
        {"/%61%2Fb", Fault::escapedSeparator, ""},
        {"/a%2fb", Fault::escapedSeparator, ""},
        {"/a%5Cb", Fault::escapedSeparator, ""},
        {"/%2f", Fault::escapedSeparator, ""},
        {"/sp%20ace.js", Fault::none, "sp ace.js"},
        {"/%C3%bc", Fault::none, "\xc3\xbc"},
        {"/%F0%9F%98%80", Fault::none, "\xf0\x9f\x98\x80"},
        {"/%2e%2e/x", Fault::none, "../x"},  // the reader's checks see the dots
        {"/%252e", Fault::none, "%2e"},
        {"/%3F%23", Fault::none, "?#"},
        {"/a?%zz", Fault::none, "a"},  // the query is not read
        {"/%", Fault::malformed, ""},
        {"/%4", Fault::malformed, ""},
        {"/%4g", Fault::malformed, ""},
        {"/%g4", Fault::malformed, ""},
        {"/% 4", Fault::malformed, ""},
        {"/%00", Fault::malformed, ""},
        {"/%C3", Fault::malformed, ""},
        {"/%C3%28", Fault::malformed, ""},
        {"/%C0%AE", Fault::malformed, ""},
        {"/%E0%80%AE", Fault::malformed, ""},
        {"/%F0%80%80%AE", Fault::malformed, ""},
        {"/%ED%A0%80", Fault::malformed, ""},
        {"/%F4%90%80%80", Fault::malformed, ""},
        {"/%FF", Fault::malformed, ""},
        {"/a\\..\\b", Fault::none, "a\\..\\b"},  // a backslash as sent: the reader judges it
        {"/\xff", Fault::malformed, ""},
        {"/\xc0\xae", Fault::malformed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto read = readTargetPath(c.target);
        EXPECT_EQ(read.fault, c.fault);
        EXPECT_EQ(read.path, c.path);
    }
}

// The absolute form names its authority and, after it, the origin-form target it stands for;
// a target of no form this server takes is none.
TEST(TargetPath, TheFormsOfATarget) {
    struct Case {
        std::string target;
        bool origin;
        bool absolute;
        std::string authority = "";
        std::string path = "";
    };
    const Case cases[] = {
        {"/", true, false},
        {"/a.js?v=2", true, false},
        {"//a.css", true, false},
        {"t.txt", false, false},
        {"?x=1", false, false},
        {"127.0.0.1:80", false, false},
        {"*", false, false},
        {"", false, false},
        {"http://127.0.0.1:8000/index.html", false, true, "127.0.0.1:8000", "/index.html"},
        {"HTTPS://localhost/a.js?v=2", false, true, "localhost", "/a.js?v=2"},
        {"http://localhost", false, true, "localhost", "/"},
        {"http://localhost?x=1", false, true, "localhost", "/?x=1"},
        {"http://[::1]:8000//rpc", false, true, "[::1]:8000", "//rpc"},
        {"http://localhost/../secret.txt", false, true, "localhost", "/../secret.txt"},  // the path's checks judge it
        {"http:///a.js", false, false},
        {"http://:8000/a.js", false, false},
        {"http://user@localhost/a.js", false, false},
        {"ftp://localhost/a.js", false, false},
        {"http:/localhost/a.js", false, false},
        {"/http://localhost/a.js", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(isOriginForm(c.target), c.origin);
        const auto absolute = readAbsoluteTarget(c.target);
        ASSERT_EQ(absolute.has_value(), c.absolute);
        if (absolute) {
            EXPECT_EQ(absolute->authority, c.authority);
            EXPECT_EQ(absolute->target, c.path);
        }
    }
}

TEST_F(TargetPathServed, URLsAsBrowsersWriteThem) {
    const auto html = dir / "Html";
    const auto write = [&](const std::string& relative, const std::string& content) {
        const auto path = html / tarvel::helpers::utf8ToPath(relative);
        tarvel::helpers::createDirectories(path.parent_path());
        tarvel::helpers::writeTextFile(path, content);
    };
    write("app.js", "app");
    write("sp ace.js", "space");
    write(u8"\u00fcmlaut.js", "umlaut");
    write("a#b.html", "hash");
    write("100%.css", "percent");
    write("css/site.css", "site");
    // What "%252e%252e" names: decoded once, a folder of that very name inside the app folder.
    write("%2e%2e/secret.txt", "inside, named %2e%2e");
    // Beside the app folder: what a way out would find.
    tarvel::helpers::writeTextFile(dir / "secret.txt", "SECRET");
    ASSERT_TRUE(start());

    struct Case {
        std::string target;
        int status;
        std::string body;  ///< empty: "File not found" for a 404, nothing looked at for a 400
        std::string type = "";
    };
    std::vector<Case> cases = {
        // Queries, fragments and escapes of honest names.
        {"/?lang=de", 200, "<p>index</p>", "text/html"},
        {"/index.html?v=2", 200, "<p>index</p>", "text/html"},
        {"/app.js?v=2", 200, "app", "text/javascript"},
        {"/app.js?", 200, "app", "text/javascript"},
        {"/app.js?x=/../../secret.txt", 200, "app", "text/javascript"},
        {"/index.html#top", 200, "<p>index</p>", "text/html"},
        {"/%61pp.js", 200, "app", "text/javascript"},
        {"/app%2Ejs", 200, "app", "text/javascript"},  // the type of the decoded name
        {"/sp%20ace.js", 200, "space", "text/javascript"},
        {"/%C3%BCmlaut.js", 200, "umlaut", "text/javascript"},
        {"/%c3%bcmlaut.js", 200, "umlaut", "text/javascript"},
        {"/\xc3\xbcmlaut.js", 200, "umlaut", "text/javascript"},  // unescaped, as some clients send it
        {"/a%23b.html", 200, "hash", "text/html"},
        {"/100%25.css", 200, "percent", "text/css"},
        {"/css%2Fsite.css", 404, ""},  // an escaped separator names no file
        {"/%252e%252e/secret.txt", 200, "inside, named %2e%2e"},
        // Every way out, written with escapes.
        {"/%2e%2e/secret.txt", 404, ""},
        {"/%2E%2E/secret.txt", 404, ""},
        {"/.%2e/secret.txt", 404, ""},
        {"/css/%2e%2e/%2e%2e/secret.txt", 404, ""},
        {"/..%2fsecret.txt", 404, ""},
        {"/%2e%2e%2fsecret.txt", 404, ""},
        {"/css/..%2f..%2fsecret.txt", 404, ""},
        {"/..%5csecret.txt", 404, ""},
        {"/%2e%2e%5csecret.txt", 404, ""},
        {"/%252e%252e%252fsecret.txt", 404, ""},  // the name "%2e%2e%2fsecret.txt", no such file
        {"/secret.txt%00.js", 400, ""},
        {"/index.html%00", 400, ""},
        {"/%c0%ae%c0%ae/secret.txt", 400, ""},   // overlong '.'
        {"/%e0%80%ae%e0%80%ae/secret.txt", 400, ""},
        {"/..%c0%afsecret.txt", 400, ""},        // overlong '/'
        {"/%ed%a0%80.js", 400, ""},              // a surrogate
        {"/\xc0\xae\xc0\xae/secret.txt", 400, ""},  // the same bytes unescaped
        {"/%zz.js", 400, ""},
        {"/app.js%4", 400, ""},
        {"/app.js%", 400, ""},
        {"/%%32%65%%32%65/secret.txt", 400, ""},  // no second decoding
        // The absolute form names the same files; no other form names one.
        {"http://localhost/app.js?v=2", 200, "app", "text/javascript"},
        {"HTTP://127.0.0.1/sp%20ace.js", 200, "space", "text/javascript"},
        {"http://localhost", 200, "<p>index</p>", "text/html"},
        {"http://localhost/%2e%2e/secret.txt", 404, ""},
        {"http://localhost/../secret.txt", 404, ""},
        {"http://evil.example/app.js", 403, ""},
        {"app.js", 400, ""},
        {"?x=1", 400, ""},
        {"127.0.0.1:80", 400, ""},
        {"*", 400, ""},
    };
#ifndef _WIN32
    // A path of the machine, its root escaped ("//tmp/..." with an escape).
    cases.push_back({"/%2f" + (dir / "secret.txt").string().substr(1), 404, ""});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto reply = exchange("GET " + c.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(statusOf(reply), c.status) << reply;
        EXPECT_EQ(reply.find("SECRET"), std::string::npos) << reply;
        if (c.status == 200) {
            EXPECT_EQ(bodyOf(reply), c.body);
            EXPECT_EQ(headerOf(reply, "Content-Type"), c.type);
        } else if (c.status == 404) {
            EXPECT_EQ(bodyOf(reply), "File not found");
        } else {
            EXPECT_FALSE(bodyOf(reply).empty()) << "a refusal says why";
        }
        if (c.status != 200) {
            EXPECT_EQ(headerOf(reply, "Content-Type"), "text/plain");
            EXPECT_EQ(headerOf(reply, "X-Content-Type-Options"), "nosniff");
        }
    }
}

}  // namespace
