// Windows asks with a message box on the network thread.
#include "host/assembly/system_pairing_prompt.h"

#include "net/win32/win32_pairing_dialog.h"
#include "platform/utf8.h"

namespace vellantro {

std::unique_ptr<net::PairingPrompt> makeSystemPairingPrompt(std::string_view titleUtf8,
                                                            std::string_view questionUtf8) {
    return std::make_unique<net::Win32PairingDialog>(platform::utf8ToUtf16(titleUtf8),
                                                     platform::utf8ToUtf16(questionUtf8));
}

}  // namespace vellantro
