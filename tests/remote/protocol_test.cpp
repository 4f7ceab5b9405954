// The protocols and the access rules as pure functions: request lines,
// replies, request bodies, WebSocket messages, the Host, Origin and token
// rules, the token file, and HTTP requests answered without a socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "remote/access.h"
#include "remote/json_protocol.h"
#include "remote/line_protocol.h"
#include "remote/web_protocol.h"
#include "tests/remote/fake_backend.h"

namespace palvo {
namespace {

using remote::LineRequest;
using Kind = LineRequest::Kind;

// The 25-byte stream is fed in pieces of every size from 1 to 25, so a break falls at some point
// between each pair of bytes, including between a "\r" and its "\n". With the limit at 8, the six
// lines must come out the same whatever the piece size.
TEST(LineSplitter, SplitsAtLineEndsWhereverTheBytesBreak) {
  const std::string stream = "a\r\nbb\n\nccc\r\n" + std::string(10, 'x') + "\nd\n";
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    remote::LineSplitter splitter(8);
    std::vector<remote::LineSplitter::Line> lines;
    // The substr call clamps at the end of the stream, so the last piece may be shorter than the
    // rest. With pieces of 10, the third holds the remaining 5 bytes.
    for (std::size_t at = 0; at < stream.size(); at += piece)
      splitter.Feed(std::string_view(stream).substr(at, piece), &lines);
    // This has to be an ASSERT: the checks below index up to lines[5] and would read past the
    // vector if fewer lines came out.
    ASSERT_EQ(lines.size(), 6u) << piece;
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "bb");
    EXPECT_EQ(lines[2].text, "");
    EXPECT_EQ(lines[3].text, "ccc");
    // Ten bytes against a limit of 8. The overlong line still takes its place in the output,
    // marked tooLong, and the splitter recovers at the next line end, so "d" arrives whole at
    // index 5.
    EXPECT_TRUE(lines[4].tooLong);
    EXPECT_EQ(lines[5].text, "d");
    // The stream ends in "\n", so nothing may be left waiting for a line end.
    EXPECT_EQ(splitter.Pending(), 0u);
  }
}

TEST(LineSplitter, TheLimitCountsTheLineWithoutItsEnd) {
  remote::LineSplitter splitter(4);
  std::vector<remote::LineSplitter::Line> lines;
  // With a limit of 4, "abcd" fits with either line end and "abcde" does not. In the last line one
  // "\r" belongs to the line end and the other counts as text, which makes "abcd\r" 5 bytes.
  splitter.Feed("abcd\nabcd\r\nabcde\nabcd\r\r\n", &lines);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "abcd");
  EXPECT_EQ(lines[1].text, "abcd");
  EXPECT_TRUE(lines[2].tooLong);
  EXPECT_TRUE(lines[3].tooLong);
}

// The text field has several meanings, and the table checks them all through one column: the
// statement for Statement, the token for Auth, and the error message for Malformed.
TEST(ParseLineRequest, ReadsProtocolWordsIdsAndStatements) {
  struct Case {
    const char* line;
    Kind kind;
    const char* id;
    const char* text;
  };
  // Rows come in near pairs that pin a boundary: "REQ" against "REQUEST" and "quit" against
  // "quitter" show that keywords match as whole words, and the two long ids sit on either side of
  // the 64-character limit. In "REQ 7 # comment" the comment leaves no statement, yet the id is
  // kept, while a bad id is reported with an empty one.
  const Case cases[] = {
      {"", Kind::Nothing, "", ""},
      {"   \t ", Kind::Nothing, "", ""},
      {"# level 1 2 50", Kind::Nothing, "", ""},
      {"level 1 2 50", Kind::Statement, "", "level 1 2 50"},
      {"  level 1 2 50  ", Kind::Statement, "", "level 1 2 50"},
      {"REQ 7 status", Kind::Statement, "7", "status"},
      {"REQ x.y:z-1_2 level 1 2 50", Kind::Statement, "x.y:z-1_2", "level 1 2 50"},
      {"REQ 7 # comment", Kind::Malformed, "7", "a statement must follow the request id"},
      {"REQ iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii ok", Kind::Statement, "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", "ok"},
      {"REQ iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii ok", Kind::Malformed, "",
       "bad request id (1 to 64 letters, digits, '-', '_', '.', ':')"},
      {"REQ é ok", Kind::Malformed, "", "bad request id (1 to 64 letters, digits, '-', '_', '.', ':')"},
      {"REQUEST ok", Kind::Statement, "", "REQUEST ok"},
      {"auth abc", Kind::Auth, "", "abc"},
      {"AUTH abc # note", Kind::Auth, "", "abc"},
      {"auth a b", Kind::Malformed, "", "usage: auth TOKEN"},
      {"subscribe", Kind::Subscribe, "", ""},
      {"REQ 3 Subscribe", Kind::Subscribe, "3", ""},
      {"unsubscribe", Kind::Unsubscribe, "", ""},
      {"quit", Kind::Quit, "", ""},
      {"quit now", Kind::Malformed, "", "quit takes no arguments"},
      {"quitter", Kind::Statement, "", "quitter"},
      {"level 1\x7f", Kind::Malformed, "", "the line holds a control character"},
  };
  for (const Case& c : cases) {
    const LineRequest request = remote::ParseLineRequest(c.line);
    EXPECT_EQ(request.kind, c.kind) << c.line;
    EXPECT_EQ(request.id, c.id) << c.line;
    EXPECT_EQ(request.text, c.text) << c.line;
  }
  // The length is given explicitly because a plain C string would end at the NUL and be read as
  // the valid statement "ok". The table above holds const char* and so cannot express this case.
  EXPECT_EQ(remote::ParseLineRequest(std::string("ok\0x", 4)).kind, Kind::Malformed);
}

// A client finds the end of a reply by its newlines, so a newline inside data or a message has to
// be flattened. Each such byte becomes one space: "bad\nline" gives one, and "no\r\nway" gives
// two.
TEST(FormatLineReply, FramesEveryCodeAndKeepsTheFraming) {
  auto reply = [](ReplyCode code, std::vector<std::string> data, std::string message = {}) {
    StatementReply r;
    r.code = code;
    r.data = std::move(data);
    r.message = std::move(message);
    return r;
  };
  struct Case {
    const char* id;
    StatementReply reply;
    const char* text;
  };
  // The number sent follows the data as well as the code: Ok with one data line goes out as 201,
  // not 200. A block announces its line count, as in "202 OK 2", so the reader knows how many
  // lines follow. An empty message leaves no trailing space, as in "500 ERROR".
  const Case cases[] = {
      {"", reply(ReplyCode::Ok, {}), "200 OK\n"},
      {"9", reply(ReplyCode::Ok, {}), "REQ 9 200 OK\n"},
      {"", reply(ReplyCode::OkLine, {"{\"a\":1}"}), "201 OK {\"a\":1}\n"},
      {"", reply(ReplyCode::Ok, {"one"}), "201 OK one\n"},
      {"x", reply(ReplyCode::OkBlock, {"a", "b"}), "REQ x 202 OK 2\na\nb\n"},
      {"", reply(ReplyCode::OkBlock, {"only"}), "202 OK 1\nonly\n"},
      {"", reply(ReplyCode::OkLine, {"bad\nline"}), "201 OK bad line\n"},
      {"", reply(ReplyCode::Malformed, {}, "unknown statement \"lvl\"; did you mean \"level\"?"),
       "400 MALFORMED unknown statement \"lvl\"; did you mean \"level\"?\n"},
      {"", reply(ReplyCode::Unauthorized, {}, "wrong token"), "401 UNAUTHORIZED wrong token\n"},
      {"", reply(ReplyCode::NotAllowed, {}, "save is not allowed remotely"),
       "403 NOT-ALLOWED save is not allowed remotely\n"},
      {"1", reply(ReplyCode::Refused, {}, "play refused: no\r\nway"),
       "REQ 1 409 REFUSED play refused: no  way\n"},
      {"", reply(ReplyCode::ServerError, {}), "500 ERROR\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(remote::FormatLineReply(c.id, c.reply), c.text);
  EXPECT_EQ(remote::FormatLineEvent(12, "[]"), "600 EVENT {\"seq\":12,\"patch\":[]}\n");
  // The state is sent as two lines: the document itself, then a READY line that carries the
  // sequence number it stands at.
  EXPECT_EQ(remote::FormatLineState(3, "{}"), "601 STATE {}\n602 READY 3\n");
}

TEST(JsonProtocol, ReplyObjectsCarryCodeStatusDataAndMessage) {
  StatementReply ok;
  ok.code = ReplyCode::OkLine;
  // The byte 0xff is not valid UTF-8, and JSON text has to be. The expected output holds the
  // replacement character U+FFFD, bytes ef bf bd, in its place.
  ok.data = {"x\xff"};
  EXPECT_EQ(remote::ReplyObject(ok),
            "{\"code\":201,\"status\":\"ok\",\"data\":[\"x\xef\xbf\xbd\"],\"message\":\"\"}");
  EXPECT_EQ(remote::ReplyObject(remote::ErrorReply(ReplyCode::NotAllowed, "no")),
            "{\"code\":403,\"status\":\"not-allowed\",\"data\":[],\"message\":\"no\"}");
  // The id is passed as ready JSON text, quotes included, and is placed in the object as it
  // stands.
  EXPECT_EQ(remote::WsResponse("\"a\"", remote::ErrorReply(ReplyCode::Refused, "r")),
            "{\"op\":\"response\",\"id\":\"a\",\"code\":409,\"status\":\"refused\",\"data\":[],"
            "\"message\":\"r\"}");
}

TEST(JsonProtocol, ReadsStatementAndBatchBodies) {
  using remote::ParseBatchBody;
  using remote::ParseStatementBody;
  // The flag says whether the body is JSON, and the number after it is the longest statement in
  // bytes. One line end after a plain-text statement is dropped, whereas a newline between two
  // statements is an error.
  EXPECT_EQ(ParseStatementBody("level 1 2 50\r\n", false, 4096).lines,
            std::vector<std::string>{"level 1 2 50"});
  EXPECT_EQ(ParseStatementBody(R"({"statement":"play"})", true, 4096).lines,
            std::vector<std::string>{"play"});
  EXPECT_EQ(ParseStatementBody("a\nb", false, 4096).error,
            "one statement per request; /api/batch takes several");
  EXPECT_EQ(ParseStatementBody("", false, 4096).error, "no statement");
  EXPECT_EQ(ParseStatementBody("{\"statement\":3}", true, 4096).error,
            "the body needs {\"statement\":\"...\"}");
  EXPECT_EQ(ParseStatementBody("{oops", true, 4096).error, "bad JSON");
  EXPECT_EQ(ParseStatementBody(R"({"statement":"a\u0000b"})", true, 4096).error,
            "the statement holds a control character");
  EXPECT_EQ(ParseStatementBody(std::string(10, 'a'), false, 9).error,
            "statement too long (at most 9 bytes)");

  // Plain-text batches drop blank lines and comments, so five lines yield two statements. The
  // extra parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(ParseBatchBody("a\r\n\n# note\nb\n", false, 4096, 256).lines,
            (std::vector<std::string>{"a", "b"}));
  // A JSON batch differs from the text form here: an empty string in the array is kept as an entry
  // of its own.
  EXPECT_EQ(ParseBatchBody(R"({"statements":["a",""]})", true, 4096, 256).lines,
            (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(ParseBatchBody(R"({"statements":["a",1]})", true, 4096, 256).error,
            "every statement must be a string");
  // The last argument caps the number of statements. Three against a cap of 2 gives an error for
  // the batch as a whole.
  EXPECT_EQ(ParseBatchBody("a\nb\nc\n", false, 4096, 2).error,
            "a batch holds at most 2 statements");
}

// The kind and the error are separate answers. A request with a readable id stays a Request even
// when its statement is absent or bad, so the error can be tied to that id. Without an id there is
// nothing to tie it to, and the kind is Error.
TEST(JsonProtocol, ReadsWebSocketMessages) {
  using WsKind = remote::WsMessage::Kind;
  struct Case {
    const char* text;
    WsKind kind;
    const char* error;
  };
  const Case cases[] = {
      {R"({"op":"identify"})", WsKind::Identify, ""},
      {R"({"op":"identify","token":"t"})", WsKind::Identify, ""},
      {R"({"op":"identify","token":5})", WsKind::Error, "the token must be a string"},
      {R"({"op":"request","id":"a","statement":"play"})", WsKind::Request, ""},
      {R"({"op":"request","id":7,"statement":"play"})", WsKind::Request, ""},
      {R"({"op":"request","statement":"play"})", WsKind::Error,
       "a request needs an \"id\" (text or a number)"},
      {R"({"op":"request","id":"a"})", WsKind::Request, "a request needs a \"statement\" (text)"},
      {R"({"op":"request","id":"a","statement":"a\nb"})", WsKind::Request,
       "the statement holds a control character"},
      {R"({"op":"dance"})", WsKind::Error, "unknown op \"dance\""},
      {R"([1,2])", WsKind::Error, "a message is a JSON object with an \"op\""},
      {"{", WsKind::Error, "bad JSON"},
  };
  for (const Case& c : cases) {
    const remote::WsMessage message = remote::ParseWsMessage(c.text, 4096);
    EXPECT_EQ(message.kind, c.kind) << c.text;
    EXPECT_EQ(message.error, c.error) << c.text;
  }
  // A numeric id is accepted and held as text, here "7".
  EXPECT_EQ(remote::ParseWsMessage(R"({"op":"request","id":7,"statement":"x"})", 4096).id, "7");
  EXPECT_EQ(remote::ParseWsMessage(R"({"op":"identify","token":"t"})", 4096).token, "t");
}

TEST(Access, LoopbackNamesAndHostPorts) {
  // The whole 127.x.x.x range counts as loopback, as do names ending in ".localhost", any letter
  // case and a trailing dot.
  for (const char* name : {"localhost", "LocalHost", "localhost.", "app.localhost", "127.0.0.1",
                           "127.255.0.9", "::1", "[::1]"})
    EXPECT_TRUE(remote::IsLoopbackName(name)) << name;
  for (const char* name : {"", "localhost.evil.com", "evil-localhost", "128.0.0.1", "127.0.0.256",
                           "127.0.0", "10.0.0.1", "::2", "0.0.0.0", "[::]"})
    EXPECT_FALSE(remote::IsLoopbackName(name)) << name;

  std::string host;
  std::optional<std::uint16_t> port;
  ASSERT_TRUE(remote::SplitHostPort("[::1]:7870", &host, &port));
  EXPECT_EQ(host, "[::1]");
  EXPECT_EQ(port, 7870);
  // The same variables are used again on purpose. The port still holds 7870 from the call above,
  // so the function has to clear it when the text names no port.
  ASSERT_TRUE(remote::SplitHostPort("example.org", &host, &port));
  EXPECT_EQ(port, std::nullopt);
  // Ports run from 1 to 65535, so 0 and 65536 both fail. The rest cover an empty host, an empty
  // port, a space, an unclosed or meaningless bracket, and a second colon.
  for (const char* bad : {"", ":80", "a:", "a:0", "a:65536", "a b:80", "[::1", "[zz]:1", "a:80:1"})
    EXPECT_FALSE(remote::SplitHostPort(bad, &host, &port)) << bad;
}

TEST(Access, HostAndOriginRules) {
  remote::AccessPolicy loopback;
  loopback.port = 7870;
  // Under the loopback policy a Host must name this machine and carry the server's own port: 7870
  // passes and 7871 does not.
  EXPECT_TRUE(remote::HostAllowed("127.0.0.1:7870", loopback));
  EXPECT_TRUE(remote::HostAllowed("localhost:7870", loopback));
  EXPECT_TRUE(remote::HostAllowed("[::1]:7870", loopback));
  EXPECT_FALSE(remote::HostAllowed("127.0.0.1:7871", loopback));
  EXPECT_FALSE(remote::HostAllowed("127.0.0.1", loopback));  // port 80 implied
  EXPECT_FALSE(remote::HostAllowed("attacker.example:7870", loopback));
  EXPECT_FALSE(remote::HostAllowed("", loopback));
  remote::AccessPolicy wide = loopback;
  wide.loopback = false;
  // With loopback off, a name such as studio-pc is accepted. "bad host", which has a space in it
  // and no port, is still refused.
  EXPECT_TRUE(remote::HostAllowed("studio-pc:7870", wide));
  EXPECT_FALSE(remote::HostAllowed("bad host", wide));

  EXPECT_TRUE(remote::OriginAllowed("http://127.0.0.1:7870", "127.0.0.1:7870"));
  EXPECT_TRUE(remote::OriginAllowed("http://LOCALHOST:7870", "localhost:7870"));
  EXPECT_FALSE(remote::OriginAllowed("http://localhost:7870", "127.0.0.1:7870"));
  EXPECT_FALSE(remote::OriginAllowed("https://127.0.0.1:7870", "127.0.0.1:7870"));
  EXPECT_FALSE(remote::OriginAllowed("null", "127.0.0.1:7870"));
  EXPECT_FALSE(remote::OriginAllowed("http://evil.example", "127.0.0.1:7870"));
  // After the scheme is removed both sides are empty and would compare equal, so an empty host
  // needs its own refusal.
  EXPECT_FALSE(remote::OriginAllowed("http://", ""));
}

TEST(Access, Tokens) {
  const std::string a = remote::MakeToken();
  const std::string b = remote::MakeToken();
  EXPECT_TRUE(remote::IsToken(a));
  EXPECT_NE(a, b);
  EXPECT_TRUE(remote::TokenMatches(a, a));
  EXPECT_FALSE(remote::TokenMatches(b, a));
  // One character short and, on the next line, one too many: a matching prefix is not enough, the
  // lengths must agree as well.
  EXPECT_FALSE(remote::TokenMatches(a.substr(0, 63), a));
  EXPECT_FALSE(remote::TokenMatches(a + "0", a));
  EXPECT_FALSE(remote::TokenMatches("", ""));  // no token matches nothing
  EXPECT_EQ(remote::BearerToken("Bearer abc"), "abc");
  // The scheme name is matched in any letter case and the spaces around the token are trimmed. A
  // different scheme yields an empty string, which TokenMatches then refuses.
  EXPECT_EQ(remote::BearerToken("bearer  abc "), "abc");
  EXPECT_EQ(remote::BearerToken("Basic abc"), "");
}

TEST(Access, TheTokenFileIsMadeOnceOnlyForTheUserAndReadAfter) {
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("PALVO_TEST_TMP") ? std::getenv("PALVO_TEST_TMP")
                                                          : ::testing::TempDir()) /
      "token-file";
  // A token left by an earlier run would be read back instead of created, and the first half of
  // the test would prove nothing.
  std::filesystem::remove_all(dir);
  // Neither the directory nor "sub" exists at this point, so LoadOrCreateToken has to make the
  // parent folders too.
  const std::filesystem::path file = dir / "sub" / "remote-token";
  std::string first;
  std::string why;
  ASSERT_TRUE(remote::LoadOrCreateToken(file, &first, &why)) << why;
  EXPECT_TRUE(remote::IsToken(first));
  if (std::filesystem::path::preferred_separator == '/') {
    // POSIX modes; Windows keeps the file in the user's own folder instead.
    const auto perms = std::filesystem::status(file).permissions();
    // The mask keeps just the nine read, write and execute bits, and the expected result is 0600:
    // no access for group or others.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::string again;
  ASSERT_TRUE(remote::LoadOrCreateToken(file, &again, &why)) << why;
  EXPECT_EQ(again, first);

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. The write depends on the first LoadOrCreateToken call having created
  // the directory.
  std::ofstream(dir / "bad") << "not a token\n";
  EXPECT_FALSE(remote::LoadOrCreateToken(dir / "bad", &again, &why));
  // The file's contents must not be echoed in the error, since a damaged token file may still hold
  // part of a secret. The message says what is wrong without quoting what was found.
  EXPECT_EQ(why.find("not a token"), std::string::npos);
  EXPECT_NE(why.find("holds no token"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// HTTP requests answered without a socket.
class AnswerHttpTest : public ::testing::Test {
 protected:
  // Runs one complete request through AnswerHttp with the fixture's current settings, so a test
  // can change access between calls and the next answer follows it. The upgrade flag is
  // overwritten on each call that passes one, so no old value survives.
  std::string Answer(const std::string& request, bool* upgrade = nullptr) {
    bool asked = false;
    std::string answer = remote::AnswerHttp(request, access, limits, fake.Make(), &asked);
    if (upgrade) *upgrade = asked;
    return answer;
  }
  // For an empty answer, find returns npos and substr gives back an empty string, so no special
  // case is needed.
  static std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
  }
  static std::string Body(const std::string& answer) {
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
  }
  // Content-Length is worked out from the body. Each header in extra must bring its own "\r\n", or
  // it would run into the Content-Length line.
  std::string Post(const std::string& path, const std::string& body,
                   const std::string& extra = "") {
    return Answer("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:7870\r\n" + extra +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  // No server is attached, so "set" changes the numbers and the sequence but publishes nothing.
  test::FakeBackend fake;
  // No token required, an empty token, loopback rules on, port 7870. The Host headers in these
  // tests have to agree with that port.
  remote::AccessPolicy access{false, "", true, 7870};
  remote::Limits limits;
};

TEST_F(AnswerHttpTest, ServesThePanelTheStateAndStatements) {
  const std::string page = Answer("GET / HTTP/1.1\r\nHost: localhost:7870\r\n\r\n");
  EXPECT_EQ(StatusLine(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(page.find("X-Frame-Options: DENY"), std::string::npos);

  // This goes straight to the backend to give the state a value to show. It is also recorded,
  // which is why "set a 5" leads the list checked at the end.
  fake.Run("set a 5");
  const std::string state = Answer("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:7870\r\n\r\n");
  EXPECT_EQ(StatusLine(state), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(state), "{\"a\":5}\n");

  EXPECT_EQ(Body(Post("/api/statement", "line hi")),
            "{\"code\":201,\"status\":\"ok\",\"data\":[\"hi\"],\"message\":\"\"}\n");
  // The Content-Type header is what marks this body as JSON; the posts without it are read as
  // plain text. The refusal shows in the HTTP status too, as 409.
  const std::string refused = Post("/api/statement", R"({"statement":"refuse"})",
                                   "Content-Type: application/json\r\n");
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 409 Conflict");
  EXPECT_EQ(StatusLine(Post("/api/statement", "nonsense")), "HTTP/1.1 400 Bad Request");

  // A batch answers 200 even though its second statement is malformed; each outcome is in its own
  // reply object. The failure does not stop "line x" from running, and the blank line produces no
  // reply, so there are three.
  const std::string batch = Post("/api/batch", "ok\nnonsense\n\nline x\n");
  EXPECT_EQ(StatusLine(batch), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(batch),
            "{\"replies\":[{\"code\":200,\"status\":\"ok\",\"data\":[],\"message\":\"\"},"
            "{\"code\":400,\"status\":\"malformed\",\"data\":[],\"message\":\"unknown statement "
            "\\\"nonsense\\\"\"},{\"code\":201,\"status\":\"ok\",\"data\":[\"x\"],\"message\":"
            "\"\"}]}\n");
  // The order here is the order of execution. The two GET requests add nothing to it.
  EXPECT_EQ(fake.Ran(), (std::vector<std::string>{"set a 5", "line hi", "refuse", "nonsense",
                                                  "ok", "nonsense", "line x"}));
}

TEST_F(AnswerHttpTest, RefusesWhatBreaksTheRulesWithoutRunningIt) {
  const std::string token(64, 'c');
  struct Case {
    bool tokenRequired;
    std::string request;
    const char* status;
  };
  // The headers are inserted as given, so a row can leave out Host or send a bad one, which Post
  // could not do.
  auto post = [](const std::string& headers, const std::string& body) {
    return "POST /api/statement HTTP/1.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string host = "Host: 127.0.0.1:7870\r\n";
  // The wrong token is 64 characters long like the right one, so its content alone causes the
  // refusal. The last two rows are broken HTTP: a header line without a colon, and a chunk size,
  // "zz", that is not hexadecimal.
  const Case cases[] = {
      {false, post("Host: evil.example:7870\r\n", "ok"), "HTTP/1.1 403 Forbidden"},
      {false, post("", "ok"), "HTTP/1.1 403 Forbidden"},  // no Host
      {false, post(host + "Origin: http://evil.example\r\n", "ok"), "HTTP/1.1 403 Forbidden"},
      {false, post(host + "Origin: null\r\n", "ok"), "HTTP/1.1 403 Forbidden"},
      {true, post(host, "ok"), "HTTP/1.1 401 Unauthorized"},
      {true, post(host + "Authorization: Bearer " + std::string(64, 'd') + "\r\n", "ok"),
       "HTTP/1.1 401 Unauthorized"},
      {true, "GET /api/state HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 401 Unauthorized"},
      {false, "GET /api/statement HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {false, "GET /nothing HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
      {false, post(host, std::string(70000, 'a')), "HTTP/1.1 413 Payload Too Large"},
      {false, "GET / HTTP/1.1\r\n" + host + "X: " + std::string(9000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {false, "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {false, "POST /api/batch HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    access.tokenRequired = c.tokenRequired;
    access.token = token;
    // The failure text is cut to 200 characters because one of the requests carries a 70000-byte
    // body.
    EXPECT_EQ(StatusLine(Answer(c.request)), c.status) << c.request.substr(0, 200);
  }
  // The status alone would not show whether a statement ran before the refusal was sent; the empty
  // record does.
  EXPECT_TRUE(fake.Ran().empty());

  // The right token, the page's own origin.
  access.tokenRequired = true;
  EXPECT_EQ(StatusLine(Answer(post(host + "Origin: http://127.0.0.1:7870\r\nAuthorization: Bearer " +
                                       token + "\r\n",
                                   "ok"))),
            "HTTP/1.1 200 OK");
  std::string batch;
  // 257 statements of 3 bytes make only 771 bytes, so the 400 comes from the number of statements
  // and not from the size of the body.
  for (int i = 0; i < 257; ++i) batch += "ok\n";
  EXPECT_EQ(StatusLine(Answer("POST /api/batch HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                              token + "\r\nContent-Length: " + std::to_string(batch.size()) +
                              "\r\n\r\n" + batch)),
            "HTTP/1.1 400 Bad Request");
  // The one entry is the "ok" sent with the right token. The oversized batch was refused as a
  // whole, with none of its statements run.
  EXPECT_EQ(fake.Ran().size(), 1u);
}

TEST_F(AnswerHttpTest, UpgradesOnlyAtWsFromTheServersOwnPage) {
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  bool asked = false;
  // An accepted upgrade gives an empty answer with the flag set, so there is no HTTP reply to send
  // from here. The request has no Origin header, and that alone does not refuse it.
  EXPECT_EQ(Answer("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:7870\r\n" + upgrade + "\r\n", &asked), "");
  EXPECT_TRUE(asked);
  EXPECT_EQ(StatusLine(Answer("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:7870\r\nOrigin: "
                              "http://evil.example\r\n" + upgrade + "\r\n",
                              &asked)),
            "HTTP/1.1 403 Forbidden");
  // The flag was true after the first request, so this also shows that a refusal resets it.
  EXPECT_FALSE(asked);
  EXPECT_EQ(StatusLine(Answer("GET /other HTTP/1.1\r\nHost: 127.0.0.1:7870\r\n" + upgrade + "\r\n",
                              &asked)),
            "HTTP/1.1 404 Not Found");
  // The Host rule covers upgrades too: a foreign name with the right port is refused although the
  // path and the upgrade headers are correct.
  EXPECT_EQ(StatusLine(Answer("GET /ws HTTP/1.1\r\nHost: rebind.example:7870\r\n" + upgrade +
                              "\r\n",
                              &asked)),
            "HTTP/1.1 403 Forbidden");
}

}  // namespace
}  // namespace palvo
