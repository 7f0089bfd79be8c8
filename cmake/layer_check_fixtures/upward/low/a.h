// A lower layer reaching up: zv_layer_check must refuse it.
#include "high/b.h"
