// Reaches the layer beside it: zv_layer_check must refuse it.
#include "left/l.h"
