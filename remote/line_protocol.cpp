#include "remote/line_protocol.h"

#include <algorithm>
#include <cctype>

namespace palvo::remote {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The reply's word after the code.
const char* Word(ReplyCode code) {
  switch (code) {
    case ReplyCode::Ok:
    case ReplyCode::OkLine:
    case ReplyCode::OkBlock:
      return "OK";
    case ReplyCode::Malformed:
      return "MALFORMED";
    case ReplyCode::Unauthorized:
      return "UNAUTHORIZED";
    case ReplyCode::NotAllowed:
      return "NOT-ALLOWED";
    case ReplyCode::Refused:
      return "REFUSED";
    case ReplyCode::ServerError:
      break;
  }
  return "ERROR";
}

bool IsOk(ReplyCode code) {
  return code == ReplyCode::Ok || code == ReplyCode::OkLine || code == ReplyCode::OkBlock;
}

}  // namespace

void LineSplitter::Feed(std::string_view bytes, std::vector<Line>* lines) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (skipping) {
      if (end == std::string_view::npos) return;
      skipping = false;
    } else if (partial.size() + piece.size() > maxLine + 1) {
      // One byte more than the limit may be the CR of a CRLF end.
      partial.clear();
      lines->push_back(Line{{}, true});
      if (end == std::string_view::npos) {
        skipping = true;
        return;
      }
    } else {
      partial.append(piece);
      if (end == std::string_view::npos) return;
      if (!partial.empty() && partial.back() == '\r') partial.pop_back();
      if (partial.size() > maxLine)
        lines->push_back(Line{{}, true});
      else
        lines->push_back(Line{std::move(partial), false});
      partial.clear();
    }
    bytes.remove_prefix(end + 1);
  }
}

bool IsRequestId(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == ':';
  });
}

LineRequest ParseLineRequest(std::string_view line) {
  LineRequest request;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      request.kind = LineRequest::Kind::Malformed;
      request.text = "the line holds a control character";
      return request;
    }
  }
  std::string_view rest = Trim(line);
  if (rest.substr(0, 4) == "REQ " || rest.substr(0, 4) == "REQ\t" || rest == "REQ") {
    rest = Trim(rest.substr(3));
    std::size_t idEnd = 0;
    while (idEnd < rest.size() && !IsBlank(rest[idEnd])) ++idEnd;
    const std::string_view id = rest.substr(0, idEnd);
    if (!IsRequestId(id)) {
      request.kind = LineRequest::Kind::Malformed;
      request.text = id.empty() ? "REQ needs a request id"
                                : "bad request id (1 to 64 letters, digits, '-', '_', '.', ':')";
      return request;
    }
    request.hasId = true;
    request.id = std::string(id);
    rest = Trim(rest.substr(idEnd));
    if (rest.empty() || rest.front() == '#') {
      request.kind = LineRequest::Kind::Malformed;
      request.text = "a statement must follow the request id";
      return request;
    }
  }
  if (rest.empty() || rest.front() == '#') return request;  // Nothing

  std::size_t wordEnd = 0;
  while (wordEnd < rest.size() && !IsBlank(rest[wordEnd])) ++wordEnd;
  const std::string_view word = rest.substr(0, wordEnd);
  std::string_view args = Trim(rest.substr(wordEnd));
  // A comment after a blank ends the line, as in statements.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == '#' && (i == 0 || IsBlank(args[i - 1]))) {
      args = Trim(args.substr(0, i));
      break;
    }
  }
  auto noArguments = [&](LineRequest::Kind kind, const char* name) {
    if (args.empty()) {
      request.kind = kind;
    } else {
      request.kind = LineRequest::Kind::Malformed;
      request.text = std::string(name) + " takes no arguments";
    }
    return request;
  };
  if (EqualsIgnoringCase(word, "auth")) {
    std::size_t tokenEnd = 0;
    while (tokenEnd < args.size() && !IsBlank(args[tokenEnd])) ++tokenEnd;
    if (args.empty() || tokenEnd != args.size()) {
      request.kind = LineRequest::Kind::Malformed;
      request.text = "usage: auth TOKEN";
      return request;
    }
    request.kind = LineRequest::Kind::Auth;
    request.text = std::string(args);
    return request;
  }
  if (EqualsIgnoringCase(word, "subscribe"))
    return noArguments(LineRequest::Kind::Subscribe, "subscribe");
  if (EqualsIgnoringCase(word, "unsubscribe"))
    return noArguments(LineRequest::Kind::Unsubscribe, "unsubscribe");
  if (EqualsIgnoringCase(word, "quit")) return noArguments(LineRequest::Kind::Quit, "quit");
  request.kind = LineRequest::Kind::Statement;
  request.text = std::string(rest);
  return request;
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) c = ' ';
  }
  return line;
}

std::string FormatLineReply(std::string_view id, const StatementReply& reply) {
  std::string text;
  if (!id.empty()) {
    text += "REQ ";
    text += id;
    text += ' ';
  }
  if (!IsOk(reply.code)) {
    text += std::to_string(static_cast<int>(reply.code));
    text += ' ';
    text += Word(reply.code);
    if (!reply.message.empty()) {
      text += ' ';
      text += OneLine(reply.message);
    }
    text += '\n';
    return text;
  }
  if (reply.data.empty()) {
    text += "200 OK\n";
  } else if (reply.data.size() == 1 && reply.code != ReplyCode::OkBlock) {
    text += "201 OK ";
    text += OneLine(reply.data.front());
    text += '\n';
  } else {
    text += "202 OK " + std::to_string(reply.data.size()) + '\n';
    for (const std::string& line : reply.data) {
      text += OneLine(line);
      text += '\n';
    }
  }
  return text;
}

std::string FormatLineEvent(std::uint64_t seq, std::string_view patch) {
  std::string text = "600 EVENT {\"seq\":" + std::to_string(seq) + ",\"patch\":";
  text += patch;
  text += "}\n";
  return text;
}

std::string FormatLineState(std::uint64_t seq, std::string_view document) {
  std::string text = "601 STATE ";
  text += document;
  text += "\n602 READY " + std::to_string(seq) + '\n';
  return text;
}

std::string FormatLineBye() { return "603 BYE the server is going away\n"; }

StatementReply ErrorReply(ReplyCode code, std::string message) {
  StatementReply reply;
  reply.code = code;
  reply.message = std::move(message);
  return reply;
}

const char* ReplyStatus(ReplyCode code) {
  switch (code) {
    case ReplyCode::Ok:
    case ReplyCode::OkLine:
    case ReplyCode::OkBlock:
      return "ok";
    case ReplyCode::Malformed:
      return "malformed";
    case ReplyCode::Unauthorized:
      return "unauthorized";
    case ReplyCode::NotAllowed:
      return "not-allowed";
    case ReplyCode::Refused:
      return "refused";
    case ReplyCode::ServerError:
      break;
  }
  return "error";
}

}  // namespace palvo::remote
