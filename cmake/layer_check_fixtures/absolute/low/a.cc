// Reaches a header by an absolute path: zv_layer_check must refuse it.
#include "/src/high/b.h"
