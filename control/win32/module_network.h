// Winsock in PALVO.OCX. The module's remote-control servers start Winsock
// when they start and clean it up when they stop, on the thread that creates
// or releases the controls. Nothing of it runs while the module is loaded or
// unloaded: that is DllMain, under the loader lock, where WSAStartup and
// WSACleanup must not be called (they load and unload the providers' DLLs).
// A host that loads the module with the remote server off never has Winsock
// started by it.
#pragma once

namespace palvo::win32 {

// Makes the servers of the module's roots start Winsock for their lifetime
// (SetModuleServerFactory). Called before the first control is made
// (DllGetClassObject); calls after the first change nothing.
void UseModuleNetwork();

}  // namespace palvo::win32
