// Names its header by the path the compiler finds beside it: zv_layer_check must refuse
// it.
#include "a.h"
