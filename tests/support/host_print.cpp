/*
 * Writes host automation values as short text into a stream, so that a failed comparison shows a
 * variant's type beside its content. Printing a recorded call builds on the other printers: it
 * writes the sequence and member itself, then passes the kind, the arguments and the status to
 * their own overloads. The cases return as soon as they have written, so the closing "?" is
 * reached only by a value outside the listed enumerators.
 */
#include "tests/support/host_print.h"

namespace palvo {

void PrintTo(const Variant& value, std::ostream* os) {
  switch (value.GetType()) {
    case Variant::Type::Empty:
      *os << "Empty";
      return;
    // The accessor's result is dereferenced unchecked here and in the cases below, because the
    // switch has already settled the type.
    case Variant::Type::Int32:
      *os << "Int32(" << *value.AsInt32() << ")";
      return;
    case Variant::Type::Bool:
      *os << "Bool(" << (*value.AsBool() ? "true" : "false") << ")";
      return;
    case Variant::Type::Double:
      *os << "Double(" << *value.AsDouble() << ")";
      return;
    case Variant::Type::Text:
      *os << "Text(\"" << *value.AsText() << "\")";
      return;
    case Variant::Type::Object:
      *os << "Object(" << value.AsObject().get() << ")";
      return;
    case Variant::Type::TextArray: {
      *os << "TextArray[";
      // The separator is empty until one element is out, so an empty array prints as TextArray[]
      // and two texts as TextArray["a", "b"].
      const char* sep = "";
      for (const std::string& s : *value.AsTextArray()) {
        *os << sep << '"' << s << '"';
        sep = ", ";
      }
      *os << "]";
      return;
    }
    case Variant::Type::DoubleArray: {
      *os << "DoubleArray[";
      const char* sep = "";
      for (double d : *value.AsDoubleArray()) {
        *os << sep << d;
        sep = ", ";
      }
      *os << "]";
      return;
    }
  }
  *os << "?";
}

void PrintTo(CallKind kind, std::ostream* os) {
  switch (kind) {
    case CallKind::Method:
      *os << "Method";
      return;
    case CallKind::PropertyGet:
      *os << "PropertyGet";
      return;
    case CallKind::PropertyPut:
      *os << "PropertyPut";
      return;
  }
  *os << "?";
}

void PrintTo(CallStatus status, std::ostream* os) {
  switch (status) {
    case CallStatus::Ok:
      *os << "Ok";
      return;
    case CallStatus::NoMember:
      *os << "NoMember";
      return;
    case CallStatus::AutomationError:
      *os << "AutomationError";
      return;
  }
  *os << "?";
}

}  // namespace palvo

namespace palvo::sim {

// A method call numbered 3 on member Play with the integers 1 and 2 prints as #3 Play
// Method(Int32(1), Int32(2)) -> Ok.
void PrintTo(const SimCall& call, std::ostream* os) {
  *os << "#" << call.sequence << " " << call.member << " ";
  palvo::PrintTo(call.kind, os);
  *os << "(";
  const char* sep = "";
  for (const Variant& arg : call.args) {
    *os << sep;
    palvo::PrintTo(arg, os);
    sep = ", ";
  }
  *os << ") -> ";
  palvo::PrintTo(call.status, os);
}

void PrintTo(const FrameRate& rate, std::ostream* os) { *os << rate.num << "/" << rate.den; }

}  // namespace palvo::sim
