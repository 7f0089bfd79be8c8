// A higher layer; including lower ones is fine.
#include "low/a.h"
