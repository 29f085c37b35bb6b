/*
 * Rejects header values holding DEL or any control byte except tab; bytes 0x80 and above pass.
 */
#include "app/http/headers.h"

namespace vorn::http {

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

}
