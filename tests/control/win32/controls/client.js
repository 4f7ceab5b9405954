// A JScript client of the main control. JScript passes every argument by
// value, so the statuses are not written back: the client checks the results
// and what the calls did. Prints failures=N.
var failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    WScript.Echo("FAIL: " + what);
  }
}

var control = new ActiveXObject("Orvane.Quorlet.Palvo.1");
var fso = new ActiveXObject("Scripting.FileSystemObject");
var path = fso.BuildPath(fso.GetSpecialFolder(2), "palvo_client_js.ini");
if (fso.FileExists(path)) fso.DeleteFile(path);

var status = false;
check(control.OnCommand("zorvid swap", status) === 0, "OnCommand returns 0");
check(control.OnRecord(path, status) === 0, "OnRecord returns 0");
check(fso.FileExists(path), "settings file written");
check(control.OnRead(path, status) === 0, "OnRead returns 0");
control.BravikEvent(3);
control.BravikEvent("x");

var threw = false;
try {
  control.OnCommand("zorvid swap");
} catch (e) {
  threw = true;
}
check(threw, "a missing status is an error");

if (fso.FileExists(path)) fso.DeleteFile(path);
WScript.Echo("failures=" + failures);
