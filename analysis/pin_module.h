#pragma once
// Keeps the plugin library loaded for the rest of the process. A host may
// unload the library after its last instance is gone; a worker thread still
// finishing its job must never find its code unmapped. Called on the GL
// thread before the first worker starts (and by the frei0r module, whose
// memory of what it has said must outlive a host's unloading); any thread;
// later calls do nothing.
void pinModule();
