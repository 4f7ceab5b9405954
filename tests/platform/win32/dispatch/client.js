// A JScript client of Palvo.TestAutomation.1. JScript objects answer plain
// IDispatch::GetIDsOfNames, so a JScript object handed to the server takes
// that path. Prints "failures=N" at the end; the runner passes only on
// "failures=0".
var failures = 0;

function check(name, ok) {
  if (!ok) {
    failures++;
    WScript.Echo("FAIL " + name);
  }
}

function raises(call) {
  try {
    call();
    return false;
  } catch (e) {
    return true;
  }
}

var o;
try {
  o = new ActiveXObject("Palvo.TestAutomation.1");
} catch (e) {
  WScript.Echo("CreateObject failed: " + e.number + " " + e.description);
  WScript.Quit(1);
}

check("greet", o.Greet("Welt") == "Hello, Welt!");
check("greet non-ASCII", o.Greet("\u00fc\u20ac") == "Hello, \u00fc\u20ac!");
check("kind of an integer", o.Kind(3) == "Int32");
check("kind of a double", o.Kind(2.5) == "Double");
check("kind of a boolean", o.Kind(true) == "Bool");
check("kind of a text", o.Kind("x") == "Text");
check("kind of null", o.Kind(null) == "Empty");
check("kind of an object", o.Kind({}) == "Object");
check("echo of a number", o.Echo(-17) == -17);

// Arrays come back as arrays of variants, which VBArray reads; handed back
// as they are, they arrive as arrays again.
var labels = o.Labels;
var list = new VBArray(labels).toArray();
check("labels", list.length == 3 && list[0] == "Cut" && list[2] == "Dissolve");
check("labels arrive as texts", o.Kind(labels) == "TextArray");
check("join of labels", o.Join(labels, "+") == "Cut+Fade+Dissolve");
var m = o.Matrix(25);
var values = new VBArray(m).toArray();
check("matrix", values.length == 25 && values[3] == 1.5 && values[24] == 12);
check("matrix arrives as numbers", o.Kind(m) == "DoubleArray");
check("sum of matrix", o.Sum(m) == 150);

o.Count = 12;
check("count put and get", o.Count == 12);

var failure = null;
try {
  o.Fail();
} catch (e) {
  failure = e;
}
check("automation error raised", failure !== null);
check("automation error described", failure !== null && failure.description == "The call failed.");
check("wrong argument count refused", raises(function () { o.Greet(); }));
check("wrong argument type refused", raises(function () { o.Greet(5); }));

// A JScript object as a host object: plain IDispatch. Property gets are
// not checked here: they go out as DISPATCH_METHOD | DISPATCH_PROPERTYGET,
// which Wine's JScript answers only for function members (E_FAIL for data);
// the VBScript client checks them on a Class object.
var host = {
  Value: 5,
  Twice: function (x) { return 2 * x; }
};
check("object member found", o.Has(host, "Value"));
check("object member absent", !o.Has(host, "Missing"));
check("object resolved through GetIDsOfNames", !o.UsesDispatchEx(host, "Value"));
check("object method call", o.CallOf(host, "Twice", 21) == 42);
o.PutOf(host, "Value", 9);
check("object property put", host.Value == 9);
check("object comes back as itself", o.Echo(host) === host);

WScript.Echo("failures=" + failures);
