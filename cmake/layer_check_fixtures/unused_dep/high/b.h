// Its library lists zv_low and includes nothing from it: zv_layer_check must refuse it.
