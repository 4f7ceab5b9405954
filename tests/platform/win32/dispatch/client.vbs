' A VBScript client of Palvo.TestAutomation.1. VBScript passes variables by
' reference (VT_BYREF|VT_VARIANT), and its Class objects resolve names only
' through IDispatchEx, so both reach the server and the host-object adapter
' the way a script host sends them. Prints "failures=N" at the end; the
' runner passes only on "failures=0".
Option Explicit

Dim failures
failures = 0

Sub Check(name, ok)
  If Not ok Then
    failures = failures + 1
    WScript.Echo "FAIL " & name
  End If
End Sub

' Handed to the server, which calls back into it.
Class Counter
  Public Value
  Public Function Twice(x)
    Twice = 2 * x
  End Function
  Public Sub Raise(code)
    Err.Raise vbObjectError + code, "Counter", "raised on request"
  End Sub
End Class

On Error Resume Next
Dim o
Set o = CreateObject("Palvo.TestAutomation.1")
If Err.Number <> 0 Then
  WScript.Echo "CreateObject failed: " & Hex(Err.Number) & " " & Err.Description
  WScript.Quit 1
End If
On Error GoTo 0

' Numbers and texts, by value.
Check "greet", o.Greet("Welt") = "Hello, Welt!"
Check "kind of an integer literal", o.Kind(3) = "Int32"
Check "kind of a long", o.Kind(100000) = "Int32"
Check "kind of a byte", o.Kind(CByte(7)) = "Int32"
Check "kind of a double", o.Kind(2.5) = "Double"
Check "kind of a currency", o.Kind(CCur(1.25)) = "Double"
Check "kind of a boolean", o.Kind(True) = "Bool"
Check "kind of a text", o.Kind("x") = "Text"
Check "kind of Empty", o.Kind(Empty) = "Empty"
Check "kind of Null", o.Kind(Null) = "Empty"
Check "kind of Nothing", o.Kind(Nothing) = "Empty"
Check "kind of a text array", o.Kind(Array("a", "b")) = "TextArray"
Check "kind of a number array", o.Kind(Array(1, 2.5)) = "DoubleArray"
Check "echo of a double", o.Echo(2.75) = 2.75

' Variables go by reference.
Dim n, s, b, t
n = 41
s = "Anna"
b = False
Check "kind of an integer variable", o.Kind(n) = "Int32"
Check "echo of an integer variable", o.Echo(n) = 41
Check "greet with a text variable", o.Greet(s) = "Hello, Anna!"
Check "echo of a boolean variable", o.Echo(b) = False
Check "variable unchanged", n = 41 And s = "Anna"
t = Array("x", "y", "z")
Check "join of an array variable", o.Join(t, "-") = "x-y-z"

' Arrays back from the server.
Dim labels, m
labels = o.Labels
Check "labels bounds", LBound(labels) = 0 And UBound(labels) = 2
Check "labels", labels(0) = "Cut" And labels(1) = "Fade" And labels(2) = "Dissolve"
Check "join of labels", o.Join(labels, "|") = "Cut|Fade|Dissolve"
m = o.Matrix(25)
Check "matrix bounds", UBound(m) = 24
Check "matrix values", m(0) = 0 And m(3) = 1.5 And m(24) = 12
Check "sum of matrix", o.Sum(m) = 150
Check "sum of script array", o.Sum(Array(1, 2, 3.5)) = 6.5

' A property.
o.Count = 7
Check "count put and get", o.Count = 7
Dim c7
c7 = 8
o.Count = c7
Check "count put from a variable", o.Count = 8

' Failures reach the script as errors.
On Error Resume Next
o.Fail
Check "automation error raised", Err.Number <> 0
Check "automation error described", Err.Description = "The call failed."
Err.Clear
Dim mixed
mixed = o.Kind(Array("a", 1))
Check "mixed array refused", Err.Number <> 0
Err.Clear
mixed = o.Join(labels)
Check "missing argument refused", Err.Number <> 0
Err.Clear
On Error GoTo 0

' A Class object as a host object: reached through IDispatchEx.
Dim counter
Set counter = New Counter
counter.Value = 5
Check "class member found", o.Has(counter, "Value")
Check "class member found ignoring case", o.Has(counter, "TWICE")
Check "class member absent", Not o.Has(counter, "Missing")
Check "class resolved through IDispatchEx", o.UsesDispatchEx(counter, "Value")
Check "class property get", o.GetOf(counter, "Value") = 5
Check "class method call", o.CallOf(counter, "Twice", 21) = 42
o.PutOf counter, "Value", 9
Check "class property put", counter.Value = 9
Check "class absent member yields Empty", IsEmpty(o.GetOf(counter, "Missing"))
Check "object comes back as itself", o.Echo(counter) Is counter
On Error Resume Next
o.CallOf counter, "Raise", 1
Check "class error becomes an automation error", Err.Number <> 0
Err.Clear
On Error GoTo 0

WScript.Echo "failures=" & failures
