// Replaced by the program's components as they arrive.
