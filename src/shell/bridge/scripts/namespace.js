// The marker flag and the bridge namespace every later script fills in.
Object.defineProperty(window, 'isGlide', { value: true })
if (!window.__GLIDE_INTERNALS__) {
  Object.defineProperty(window, '__GLIDE_INTERNALS__', { value: { plugins: {} } })
}
