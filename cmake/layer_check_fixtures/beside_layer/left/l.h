// One of two layers beside each other.
