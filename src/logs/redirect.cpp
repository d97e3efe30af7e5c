#include "logs/redirect.h"

void redirect_output(const std::string&) {}
