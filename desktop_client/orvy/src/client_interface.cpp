// The desktop client interface.
