// Compiles the precompiled headers that the engine's libraries reuse.
