// Whether standard input is a terminal, which makes `palvo` (and `palvo run
// -`) an interactive session. One implementation per system, chosen by the
// build.
#pragma once

namespace palvo {

bool StandardInputIsTerminal();

}  // namespace palvo
