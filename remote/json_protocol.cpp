#include "remote/json_protocol.h"

#include <nlohmann/json.hpp>

#include "remote/line_protocol.h"

namespace palvo::remote {

namespace {

using json = nlohmann::ordered_json;

// Text as a JSON string; bytes that are not UTF-8 become U+FFFD instead of
// failing the reply.
json Text(std::string_view text) { return json(std::string(text)); }

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json ReplyJson(const StatementReply& reply) {
  json object = json::object();
  object["code"] = ReplyCodeOf(reply);
  object["status"] = ReplyStatus(reply.code);
  json data = json::array();
  for (const std::string& line : reply.data) data.push_back(Text(line));
  object["data"] = std::move(data);
  object["message"] = Text(reply.message);
  return object;
}

bool IsBlankOrComment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string> StatementProblem(std::string_view statement, std::size_t maxBytes) {
  if (statement.size() > maxBytes)
    return "statement too long (at most " + std::to_string(maxBytes) + " bytes)";
  for (char c : statement) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return "the statement holds a control character";
  }
  if (IsBlankOrComment(statement)) return "no statement";
  return std::nullopt;
}

int ReplyCodeOf(const StatementReply& reply) {
  switch (reply.code) {
    case ReplyCode::Ok:
    case ReplyCode::OkLine:
    case ReplyCode::OkBlock:
      if (reply.data.empty()) return 200;
      if (reply.data.size() == 1 && reply.code != ReplyCode::OkBlock) return 201;
      return 202;
    default:
      return static_cast<int>(reply.code);
  }
}

std::string ReplyObject(const StatementReply& reply) { return Dump(ReplyJson(reply)); }

Statements ParseStatementBody(std::string_view body, bool json, std::size_t maxLine) {
  Statements result;
  std::string statement;
  if (json) {
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) {
      result.error = "bad JSON";
      return result;
    }
    if (!value.is_object() || !value.contains("statement") || !value["statement"].is_string()) {
      result.error = "the body needs {\"statement\":\"...\"}";
      return result;
    }
    statement = value["statement"].get<std::string>();
  } else {
    statement = std::string(WithoutLineEnd(body));
    if (statement.find('\n') != std::string::npos) {
      result.error = "one statement per request; /api/batch takes several";
      return result;
    }
  }
  if (auto problem = StatementProblem(statement, maxLine)) {
    result.error = *problem;
    return result;
  }
  result.lines.push_back(std::move(statement));
  return result;
}

Statements ParseBatchBody(std::string_view body, bool json, std::size_t maxLine,
                          std::size_t maxCount) {
  Statements result;
  if (json) {
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) {
      result.error = "bad JSON";
      return result;
    }
    if (!value.is_object() || !value.contains("statements") || !value["statements"].is_array()) {
      result.error = "the body needs {\"statements\":[...]}";
      return result;
    }
    for (const auto& item : value["statements"]) {
      if (!item.is_string()) {
        result.error = "every statement must be a string";
        return result;
      }
      result.lines.push_back(item.get<std::string>());
    }
  } else {
    while (!body.empty()) {
      const std::size_t end = body.find('\n');
      std::string_view line = WithoutLineEnd(body.substr(0, end));
      body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
      if (IsBlankOrComment(line) && line.size() <= maxLine) continue;
      result.lines.emplace_back(line);
    }
  }
  if (result.lines.size() > maxCount) {
    result.lines.clear();
    result.error = "a batch holds at most " + std::to_string(maxCount) + " statements";
  }
  return result;
}

std::string BatchObject(const std::vector<StatementReply>& replies) {
  json list = json::array();
  for (const StatementReply& reply : replies) list.push_back(ReplyJson(reply));
  return Dump(json{{"replies", std::move(list)}});
}

WsMessage ParseWsMessage(std::string_view text, std::size_t maxLine) {
  WsMessage message;
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    message.error = "bad JSON";
    return message;
  }
  if (!value.is_object() || !value.contains("op") || !value["op"].is_string()) {
    message.error = "a message is a JSON object with an \"op\"";
    return message;
  }
  const std::string op = value["op"].get<std::string>();
  if (op == "identify") {
    message.kind = WsMessage::Kind::Identify;
    if (value.contains("token")) {
      if (!value["token"].is_string()) {
        message.kind = WsMessage::Kind::Error;
        message.error = "the token must be a string";
        return message;
      }
      message.token = value["token"].get<std::string>();
    }
    return message;
  }
  if (op == "request") {
    if (!value.contains("id") || !(value["id"].is_string() || value["id"].is_number())) {
      message.error = "a request needs an \"id\" (text or a number)";
      return message;
    }
    message.kind = WsMessage::Kind::Request;
    message.id = Dump(value["id"]);
    if (!value.contains("statement") || !value["statement"].is_string()) {
      message.error = "a request needs a \"statement\" (text)";
      return message;
    }
    message.statement = value["statement"].get<std::string>();
    if (auto problem = StatementProblem(message.statement, maxLine)) message.error = *problem;
    return message;
  }
  message.error = "unknown op " + Dump(Text(op));
  return message;
}

std::string WsHello(std::string_view server, bool tokenRequired) {
  return Dump(json{{"op", "hello"},
                   {"protocol", 1},
                   {"server", Text(server)},
                   {"authentication", tokenRequired ? "token" : "none"}});
}

std::string WsIdentified() { return R"({"op":"identified"})"; }

std::string WsState(std::uint64_t seq, std::string_view document) {
  std::string text = "{\"op\":\"state\",\"seq\":" + std::to_string(seq) + ",\"state\":";
  text += document.empty() ? std::string_view("{}") : document;
  text += '}';
  return text;
}

std::string WsReady(std::uint64_t seq) {
  return "{\"op\":\"ready\",\"seq\":" + std::to_string(seq) + "}";
}

std::string WsResponse(std::string_view idJson, const StatementReply& reply) {
  json object = ReplyJson(reply);
  std::string body = Dump(object);  // {"code":...}
  std::string text = "{\"op\":\"response\",\"id\":";
  text += idJson;
  text += ',';
  text.append(body, 1, std::string::npos);
  return text;
}

std::string WsError(int code, std::string_view message) {
  return Dump(json{{"op", "error"}, {"code", code}, {"message", Text(message)}});
}

}  // namespace palvo::remote
