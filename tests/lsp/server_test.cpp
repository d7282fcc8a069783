/*
 * Drives the server in memory: messages go in as JSON text through handle_message, and the bytes
 * it writes are collected in a string and taken apart into messages again. Taking the replies
 * empties that string, so each check sees what was written since the one before, and a reply left
 * untaken would turn up in the next check. Tests that need a running session go through initialize
 * first, since the server refuses requests before it. The last test runs serve over a whole input
 * instead and looks at the exit status.
 */
#include "server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A server whose output is read back as the messages it wrote.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    server_.workspace.path_style = PathStyle::kPosix;
    // Reports writable_ as the outcome, so a test can make later writes fail by clearing it. The
    // bytes are recorded either way.
    server_.write = [this](std::string_view bytes) {
      written_ += bytes;
      return writable_;
    };
    server_.log = [this](std::string_view line) { log_.emplace_back(line); };
  }

  // Hands a message to the server; returns whether it goes on.
  bool send(const json& message) {
    // Goes through text, so the message takes the same way through the parser as one from a
    // client.
    return handle_message(&server_, message.dump());
  }
  bool request(int id, const char* method, json params = json::object()) {
    return send({{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", method},
                 {"params", std::move(params)}});
  }
  // Has no id, which is what makes it a notification: any message that shows up after it is one
  // the server sent by itself.
  bool notify(const char* method, json params = json::object()) {
    return send({{"jsonrpc", "2.0"},
                 {"method", method},
                 {"params", std::move(params)}});
  }
  // Brings the server to the state in which it serves requests. The ASSERTs in here leave just
  // this helper; the calling test goes on after a failure.
  void initialize(json params = json::object()) {
    ASSERT_TRUE(request(0, "initialize", std::move(params)));
    // Also takes the initialize reply out of written_, so the test's first reply() does not find
    // it.
    ASSERT_EQ(replies().size(), 1u);
    ASSERT_TRUE(notify("initialized"));
  }

  // The messages written since the last call, each checked for its framing.
  std::vector<json> replies() {
    std::vector<json> messages;
    size_t at = 0;
    while (at < written_.size()) {
      // The header ends at the blank line. With "Content-Length: 2" at 0, end is 17, the body
      // starts at 21 and the next message at 23.
      const size_t end = written_.find("\r\n\r\n", at);
      EXPECT_NE(end, std::string::npos);
      // Without this the sums below would be done with npos.
      if (end == std::string::npos) break;
      const std::string header = written_.substr(at, end - at);
      // rfind from position 0 can match nowhere but at the start, so this is a test for the
      // prefix.
      EXPECT_EQ(header.rfind("Content-Length: ", 0), 0u) << header;
      // 16 is the length of "Content-Length: ".
      const size_t length = std::stoul(header.substr(16));
      // A length that is too short cuts the JSON, and one too long takes in the next header; parse
      // throws on both.
      messages.push_back(json::parse(written_.substr(end + 4, length)));
      at = end + 4 + length;
    }
    written_.clear();
    return messages;
  }

  // The one reply written since the last call.
  json reply() {
    // Fails the test when there are no messages or several, so it also proves that nothing else
    // was sent.
    std::vector<json> messages = replies();
    EXPECT_EQ(messages.size(), 1u);
    // JSON null when nothing came, as there is no first element to return.
    return messages.empty() ? json() : messages[0];
  }

  Server server_;
  std::string written_;
  // Cleared by a test to let every later write fail.
  bool writable_ = true;
  std::vector<std::string> log_;
};

// Each inner pair of a string and a value becomes an object member, which is how the JSON library
// reads such nested lists.
json open_params(const char* uri, int version, const char* text) {
  return {{"textDocument",
           {{"uri", uri},
            {"languageId", "tovi"},
            {"version", version},
            {"text", text}}}};
}

// Parameters for requests about a place in a document; LSP counts both line and character from 0.
json at(const char* uri, int line, int character) {
  return {{"textDocument", {{"uri", uri}}},
          {"position", {{"line", line}, {"character", character}}}};
}

}  // namespace

TEST_F(ServerTest, BeforeInitializeRequestsAreRefusedAndNotificationsDropped) {
  ASSERT_TRUE(request(4, "textDocument/hover", at("file:///a", 0, 0)));
  const json refused = reply();
  EXPECT_EQ(refused["id"], 4);
  EXPECT_EQ(refused["error"]["code"], SERVER_NOT_INITIALIZED);
  // An unknown method gets the same error, so the check for initialize comes before the method is
  // looked up.
  ASSERT_TRUE(request(5, "no/such/method"));
  EXPECT_EQ(reply()["error"]["code"], SERVER_NOT_INITIALIZED);
  // A notification cannot be answered, so the missing document is the sign that it was dropped.
  ASSERT_TRUE(notify("textDocument/didOpen", open_params("file:///a", 1, "")));
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(server_.workspace.documents.empty());
}

TEST_F(ServerTest, InitializeAnnouncesWhatTheServerDoes) {
  ASSERT_TRUE(request(1, "initialize", {{"processId", nullptr}}));
  const json result = reply()["result"];
  const json& capabilities = result["capabilities"];
  // In LSP a change value of 2 stands for incremental sync: the client sends edited ranges, which
  // the didChange test below relies on.
  EXPECT_EQ(capabilities["textDocumentSync"],
            json::parse(R"({"openClose":true,"change":2,
                            "save":{"includeText":false}})"));
  EXPECT_EQ(capabilities["workspace"]["workspaceFolders"],
            json::parse(R"({"supported":true,"changeNotifications":true})"));
  // The client named no encodings, and UTF-16 is LSP's default.
  EXPECT_EQ(capabilities["positionEncoding"], "utf-16");
  for (const char* provider :
       {"definitionProvider", "hoverProvider", "documentSymbolProvider",
        "referencesProvider", "foldingRangeProvider",
        "documentHighlightProvider", "workspaceSymbolProvider",
        "inlayHintProvider"}) {
    EXPECT_EQ(capabilities[provider], true) << provider;
  }
  EXPECT_EQ(capabilities["completionProvider"]["triggerCharacters"],
            json::array({"(", " ", "/"}));
  EXPECT_EQ(capabilities["renameProvider"]["prepareProvider"], true);
  EXPECT_EQ(capabilities["codeActionProvider"]["codeActionKinds"],
            json::array({"quickfix", "source.fixAll"}));
  EXPECT_EQ(capabilities["documentFormattingProvider"], true);
  // Nothing is announced that is not served.
  EXPECT_FALSE(capabilities.contains("documentRangeFormattingProvider"));
  EXPECT_EQ(result["serverInfo"]["name"], "tovi-lsp");
  EXPECT_EQ(server_.workspace.encoding, PositionEncoding::kUtf16);

  // A second initialize is refused, even after the first one succeeded.
  ASSERT_TRUE(request(2, "initialize"));
  EXPECT_EQ(reply()["error"]["code"], INVALID_REQUEST);
}

TEST_F(ServerTest, Utf8ColumnsWhenTheClientOffersThem) {
  // UTF-8 is chosen although the client lists it second.
  ASSERT_TRUE(request(1, "initialize", json::parse(R"({"capabilities":
      {"general":{"positionEncodings":["utf-16","utf-8"]}}})")));
  EXPECT_EQ(reply()["result"]["capabilities"]["positionEncoding"], "utf-8");
  EXPECT_EQ(server_.workspace.encoding, PositionEncoding::kUtf8);
}

// Every workspace folder counts, the root first. A working directory that
// does not exist is said to the user, not passed over.
TEST_F(ServerTest, TheWorkspaceFoldersComeFromInitialize) {
  std::string temp = testing::TempDir();
  // The slash is dropped because the folders are compared without one; a bare "/" is kept.
  if (temp.size() > 1 && temp.back() == '/') temp.pop_back();
  const std::string temp_uri = path_to_uri(temp, PathStyle::kPosix);
  const struct {
    std::string params;
    std::vector<std::string> folders;
    std::string working_directory;
    // Whether the user is told that the working directory does not exist.
    bool warned;
  } kCases[] = {
      {R"({"rootUri":"file:///w/a%20b"})", {"/w/a b"}, "", false},
      {R"({"rootUri":null,"workspaceFolders":[{"uri":"file:///f","name":"f"},
          {"uri":"file:///g","name":"g"}]})",
       {"/f", "/g"},
       "",
       false},
      {R"({"rootUri":"file:///f","workspaceFolders":[{"uri":"file:///g"},
          {"uri":"file:///f"}]})",
       {"/f", "/g"},
       "",
       false},
      {R"({"rootUri":"file:///w","initializationOptions":{"workingDirectory":"sub/x"}})",
       {"/w"},
       "",
       true},
      {R"({"rootUri":")" + temp_uri +
           R"(","initializationOptions":{"workingDirectory":"."}})",
       {temp},
       temp + "/.",
       false},
      {R"({"rootUri":"file:///w","initializationOptions":{"workingDirectory":")" +
           temp + R"("}})",
       {"/w"},
       temp,
       false},
      {R"({"rootUri":"untitled:1"})", {}, "", false},
      {R"({"initializationOptions":{"workingDirectory":7}})", {}, "", false},
  };
  // The root comes first and is not repeated: root /f with the folders /g and /f gives /f, /g. A
  // relative working directory is joined to the root, so "." gives temp + "/.". One that does not
  // exist is left empty and warned about, while one that is no string is ignored without a word.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.params);
    // A new server for each case, since a server accepts initialize once.
    Server server;
    std::string written;
    server.write = [&](std::string_view bytes) {
      written += bytes;
      return true;
    };
    // Put together as text, because the params of each case are already JSON text.
    const std::string message =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" +
        c.params + "}";
    ASSERT_TRUE(handle_message(&server, message));
    EXPECT_EQ(server.workspace.folders, c.folders);
    EXPECT_EQ(server.workspace.root, c.folders.empty() ? "" : c.folders[0]);
    EXPECT_EQ(server.workspace.working_directory, c.working_directory);
    // Drops the initialize reply, so the search below covers what is written on initialized, which
    // is when the warning is due.
    written.clear();
    ASSERT_TRUE(handle_message(
        &server, R"({"jsonrpc":"2.0","method":"initialized","params":{}})"));
    EXPECT_EQ(written.find("does not exist") != std::string::npos, c.warned)
        << written;
  }
}

TEST_F(ServerTest, BadMessagesAreAnsweredAndTheNextOneServed) {
  initialize();
  ASSERT_TRUE(handle_message(&server_, "{not json"));
  json error = reply();
  // The id of text that cannot be parsed is unknown, so the error goes out under null.
  EXPECT_EQ(error["id"], nullptr);
  EXPECT_EQ(error["error"]["code"], PARSE_ERROR);

  ASSERT_TRUE(request(7, "textDocument/onTypeFormatting"));
  error = reply();
  EXPECT_EQ(error["id"], 7);
  EXPECT_EQ(error["error"]["code"], METHOD_NOT_FOUND);
  // Names starting with "$/" may be ignored as notifications, but a request must have an answer,
  // so this one gets an error.
  ASSERT_TRUE(request(8, "$/something"));
  EXPECT_EQ(reply()["error"]["code"], METHOD_NOT_FOUND);

  // Notifications nobody handles, and responses, are passed over in silence.
  ASSERT_TRUE(notify("$/cancelRequest", {{"id", 7}}));
  ASSERT_TRUE(notify("workspace/didChangeConfiguration"));
  // The server has no request 99 waiting, and the response must not be taken for a request.
  ASSERT_TRUE(send({{"jsonrpc", "2.0"}, {"id", 99}, {"result", nullptr}}));
  EXPECT_TRUE(replies().empty());

  // Parameters that are not as LSP says.
  const char* kBad[] = {
      R"({"textDocument":{"uri":"file:///a"}})",
      R"({"textDocument":{"uri":"file:///a"},"position":{"line":-1,"character":0}})",
      R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":0.5}})",
      R"({"textDocument":{},"position":{"line":0,"character":0}})",
      R"([1,2])",
  };
  int id = 10;
  // In order: no position, a negative line, a fractional character, no uri, and an array in place
  // of an object. Each must give an error reply without ending the server.
  for (const char* params : kBad) {
    SCOPED_TRACE(params);
    ASSERT_TRUE(request(id, "textDocument/definition", json::parse(params)));
    error = reply();
    // Counts up with each case, so an answer under an earlier id would be noticed.
    EXPECT_EQ(error["id"], id++);
    EXPECT_EQ(error["error"]["code"], INVALID_PARAMS);
  }

  // The session still works after all the bad messages.
  ASSERT_TRUE(request(20, "textDocument/hover", at("file:///a", 0, 0)));
  const json answered = reply();
  EXPECT_EQ(answered["id"], 20);
  EXPECT_TRUE(answered.contains("result"));
}

TEST_F(ServerTest, EachRequestIsAnsweredUnderItsOwnId) {
  initialize();
  const char* kMethods[] = {"textDocument/definition", "textDocument/hover",
                            "textDocument/documentSymbol",
                            "textDocument/completion",
                            "textDocument/references"};
  int id = 100;
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    // No document was opened, yet each method must answer with a result, not an error. All of them
    // get the same parameters, so those that need no position must put up with one.
    ASSERT_TRUE(request(id, method, at("file:///a.tovi", 3, 4)));
    const json answer = reply();
    EXPECT_EQ(answer["id"], id++);
    EXPECT_TRUE(answer.contains("result"));
    EXPECT_FALSE(answer.contains("error"));
  }
  ASSERT_TRUE(send({{"jsonrpc", "2.0"},
                    {"id", "text-id"},
                    {"method", "textDocument/hover"},
                    {"params", at("file:///a.tovi", 0, 0)}}));
  // An id that is a string comes back as a string.
  EXPECT_EQ(reply()["id"], "text-id");
}

TEST_F(ServerTest, DocumentsFollowOpenChangeAndClose) {
  initialize();
  const char* uri = "file:///w/build.tovi";
  ASSERT_TRUE(notify("textDocument/didOpen",
                     open_params(uri, 1, "task a\n    print x\n")));
  json published = reply();
  EXPECT_EQ(published["method"], "textDocument/publishDiagnostics");
  EXPECT_EQ(published["params"]["uri"], uri);
  EXPECT_EQ(published["params"]["version"], 1);
  // A reference into the server's own map: the checks below see each change through it. It must
  // not be used once didClose has removed the document.
  const Document& document = server_.workspace.documents.at(uri);
  EXPECT_EQ(document.path, "/w/build.tovi");

  ASSERT_TRUE(notify(
      "textDocument/didChange",
      json::parse(R"({"textDocument":{"uri":"file:///w/build.tovi","version":2},
        "contentChanges":[
          {"range":{"start":{"line":1,"character":10},"end":{"line":1,"character":11}},
           "rangeLength":1,"text":"y\n    call b"},
          {"range":{"start":{"line":0,"character":5},"end":{"line":0,"character":6}},
           "text":"all"}]})")));
  EXPECT_EQ(document.text, "task all\n    print y\n    call b\n");
  EXPECT_EQ(document.version, 2);
  EXPECT_EQ(reply()["params"]["version"], 2);

  // A change without a range replaces the whole text.
  ASSERT_TRUE(notify(
      "textDocument/didChange",
      json::parse(R"({"textDocument":{"uri":"file:///w/build.tovi","version":3},
                                     "contentChanges":[{"text":"X = 1\n"}]})")));
  EXPECT_EQ(document.text, "X = 1\n");
  EXPECT_EQ(reply()["params"]["version"], 3);

  // A change that is no text change is passed over whole.
  ASSERT_TRUE(notify(
      "textDocument/didChange",
      json::parse(R"({"textDocument":{"uri":"file:///w/build.tovi","version":4},
                                     "contentChanges":[{"text":"Y = 2\n"},{"range":{}}]})")));
  // All or nothing: the first change in the list was valid, but because the second has no text
  // neither is applied, and the version stays at 3 too.
  EXPECT_EQ(document.text, "X = 1\n");
  EXPECT_EQ(document.version, 3);
  EXPECT_TRUE(replies().empty());
  // The reason goes to the log, as a notification has no reply to carry it.
  EXPECT_FALSE(log_.empty());

  ASSERT_TRUE(
      notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}}));
  EXPECT_TRUE(server_.workspace.documents.empty());
  published = reply();
  EXPECT_EQ(published["params"]["uri"], uri);
  // The empty list makes the editor take down the marks it still shows for the closed file.
  EXPECT_EQ(published["params"]["diagnostics"], json::array());

  // A change to a document that is not open changes nothing.
  ASSERT_TRUE(notify(
      "textDocument/didChange",
      json::parse(R"({"textDocument":{"uri":"file:///w/build.tovi","version":5},
                                     "contentChanges":[{"text":"Z"}]})")));
  EXPECT_TRUE(server_.workspace.documents.empty());
  EXPECT_TRUE(replies().empty());
}

TEST_F(ServerTest, ShutdownThenExitEndsWithZero) {
  initialize();
  ASSERT_TRUE(request(1, "shutdown"));
  EXPECT_EQ(reply()["result"], nullptr);
  // After shutdown requests are refused and notifications dropped; exit alone still works.
  ASSERT_TRUE(request(2, "textDocument/hover", at("file:///a", 0, 0)));
  EXPECT_EQ(reply()["error"]["code"], INVALID_REQUEST);
  ASSERT_TRUE(notify("textDocument/didOpen", open_params("file:///a", 1, "")));
  EXPECT_TRUE(server_.workspace.documents.empty());
  // false tells the caller to stop reading messages.
  EXPECT_FALSE(notify("exit"));
  EXPECT_EQ(server_.exit_status, 0);
}

TEST_F(ServerTest, ExitWithoutShutdownEndsWithOne) {
  // exit is acted on even before initialize, where other notifications are dropped.
  EXPECT_FALSE(notify("exit"));  // before initialize as well
  EXPECT_EQ(server_.exit_status, 1);
}

TEST_F(ServerTest, OutputThatCannotBeWrittenEndsTheServer) {
  initialize();
  // Cleared after initialize, whose own reply has to get through.
  writable_ = false;
  // The status is 1 although the request was shutdown, since its reply could not be written.
  EXPECT_FALSE(request(1, "shutdown"));
  EXPECT_EQ(server_.exit_status, 1);
}

TEST(Serve, TheEndOfInputEndsTheServer) {
  const struct {
    std::string input;
    // 0 needs a shutdown before the input ends; an input that is empty, or that stops after
    // initialize, gives 1.
    int status;
  } kCases[] = {
      {"", 1},
      {frame_message(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"), 1},
      {frame_message(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})") +
           frame_message(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})"),
       0},
      {frame_message(R"({"jsonrpc":"2.0","method":"exit"})") +
           frame_message(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    size_t at = 0;
    MessageReader reader;
    reader.read = [&](char* buffer, size_t capacity) {
      // Gives as much as fits, so both messages of a case can arrive in a single read, and 0 at
      // the end of the input.
      const size_t n = std::min(capacity, c.input.size() - at);
      std::memcpy(buffer, c.input.data() + at, n);
      at += n;
      return n;
    };
    std::string written;
    Server server;
    server.write = [&](std::string_view bytes) {
      written += bytes;
      return true;
    };
    EXPECT_EQ(serve(&server, &reader), c.status);
    // After exit nothing more is read or answered.
    if (c.input.find("exit") != std::string::npos) {
      // The initialize after exit must stay unanswered, even if its bytes were already read along
      // with exit.
      EXPECT_EQ(written, "");
    }
  }
}
