// Gives the GUI tests' precompiled-header target a source to compile.
