' A VBScript client of the main control: by-reference status variables,
' settings recorded and read back, host events. Prints failures=N.
Option Explicit
Dim failures : failures = 0
Sub Check(ok, what)
  If Not ok Then
    failures = failures + 1
    WScript.Echo "FAIL: " & what
  End If
End Sub

Dim control, fso, path, status, result
Set control = CreateObject("Orvane.Quorlet.Palvo.1")
Set fso = CreateObject("Scripting.FileSystemObject")
path = fso.BuildPath(fso.GetSpecialFolder(2), "palvo_client_vbs.ini")
If fso.FileExists(path) Then fso.DeleteFile path

status = False
result = control.OnCommand("zorvid swap", status)
Check status = True, "swap status TRUE on the simulated board"
Check result = 0, "OnCommand returns 0"
status = True
control.OnCommand "no such command", status
Check status = False, "unknown command status FALSE"

status = False
control.OnRecord path, status
Check status = True, "OnRecord status"
Check fso.FileExists(path), "settings file written"
status = False
control.OnRead path, status
Check status = True, "OnRead status"
status = True
control.OnRead path & ".missing", status
Check status = False, "OnRead of a missing file"

control.BravikEvent 3
control.BravikEvent "x"

If fso.FileExists(path) Then fso.DeleteFile path
WScript.Echo "failures=" & failures
