// The Windows form: a hidden window and an OpenGL 4.1 core WGL context on it.
// The window is never shown; drawing goes to framebuffer objects.
#include "gl/headless_gl.h"

#include <GL/glew.h>
#include <windows.h>

#include "gl/gl_state.h"

namespace {

// From WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

const wchar_t kWindowClass[] = L"VyrHeadlessGL";

bool fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

std::string stepFailed(const char* step) {
  return std::string(step) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

const char* glString(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

// CS_OWNDC: the window keeps one device context, so GetDC gives the same one
// on every thread that makes the context current.
bool registerWindowClass() {
  WNDCLASSW windowClass = {};
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

bool createHeadlessGL(HeadlessGL& gl, std::string* error) {
  destroyHeadlessGL(gl);
  if (!registerWindowClass()) return fail(error, stepFailed("RegisterClass"));
  HWND window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return fail(error, stepFailed("CreateWindowEx"));
  gl.display = window;
  HDC dc = GetDC(window);

  PIXELFORMATDESCRIPTOR format = {};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  const int formatIndex = ChoosePixelFormat(dc, &format);
  if (!formatIndex || !SetPixelFormat(dc, formatIndex, &format)) {
    std::string text = stepFailed("SetPixelFormat");
    destroyHeadlessGL(gl);
    return fail(error, text);
  }

  // A core context is asked for through an extension, which needs a current
  // context to be found: a legacy one serves for that moment only.
  HGLRC legacy = wglCreateContext(dc);
  if (!legacy || !wglMakeCurrent(dc, legacy)) {
    std::string text = stepFailed("wglCreateContext");
    if (legacy) wglDeleteContext(legacy);
    destroyHeadlessGL(gl);
    return fail(error, text);
  }
  auto createContextAttribs = reinterpret_cast<CreateContextAttribs>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  const int attribs[] = {
      kWglContextMajorVersion,   4, kWglContextMinorVersion, 1, kWglContextProfileMask,
      kWglContextCoreProfileBit, 0,
  };
  HGLRC context = createContextAttribs ? createContextAttribs(dc, nullptr, attribs) : nullptr;
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!context) {
    std::string text = createContextAttribs ? stepFailed("wglCreateContextAttribsARB(4.1 core)")
                                            : "wglCreateContextAttribsARB not available";
    destroyHeadlessGL(gl);
    return fail(error, text);
  }
  gl.context = context;
  if (!makeHeadlessGLCurrent(gl)) {
    std::string text = stepFailed("wglMakeCurrent");
    destroyHeadlessGL(gl);
    return fail(error, text);
  }

  const GLenum glewResult = glewInit();
  if (glewResult != GLEW_OK) {
    std::string text = std::string("glewInit failed: ") +
                       reinterpret_cast<const char*>(glewGetErrorString(glewResult));
    destroyHeadlessGL(gl);
    return fail(error, text);
  }
  if (!GLEW_VERSION_4_1) {
    std::string text = std::string("OpenGL 4.1 not available (have ") + glString(GL_VERSION) + ")";
    destroyHeadlessGL(gl);
    return fail(error, text);
  }
  gl.renderer = glString(GL_RENDERER);
  gl.version = glString(GL_VERSION);
  // glewInit may leave an error behind on a core context.
  drainGLErrors();
  return true;
}

bool makeHeadlessGLCurrent(const HeadlessGL& gl) {
  if (!gl.display || !gl.context) return false;
  return wglMakeCurrent(GetDC(static_cast<HWND>(gl.display)), static_cast<HGLRC>(gl.context)) !=
         FALSE;
}

void destroyHeadlessGL(HeadlessGL& gl) {
  if (gl.context) {
    if (wglGetCurrentContext() == gl.context) wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(static_cast<HGLRC>(gl.context));
  }
  if (gl.display) DestroyWindow(static_cast<HWND>(gl.display));
  gl.display = nullptr;
  gl.context = nullptr;
  gl.renderer.clear();
  gl.version.clear();
}
