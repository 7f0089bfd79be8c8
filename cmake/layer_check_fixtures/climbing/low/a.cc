// Reaches a higher layer's header through "..", which the compiler resolves from this
// folder: zv_layer_check must refuse it.
#include "../high/b.h"
