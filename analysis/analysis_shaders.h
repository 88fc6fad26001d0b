#pragma once
// Fragment bodies of the analysis programs; each is wrapped by
// makeFragmentSource, so it may call the shared fx* library.

// "subject-down": a 16-tap supersampled, un-premultiplied copy of a region.
extern const char* const kDownscaleFragmentBody;
// "subject-refine": joint-bilateral upsampling of the network mask.
extern const char* const kRefineFragmentBody;
// "subject-alpha": the input's own alpha as the mask.
extern const char* const kAlphaFragmentBody;
