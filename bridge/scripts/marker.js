// Runs before any page script, so the internals object is always the shell's own.
Object.defineProperty(window, 'isVeyra', { value: true })
if (!('__VEYRA_INTERNALS__' in window)) {
  Object.defineProperty(window, '__VEYRA_INTERNALS__', { value: { plugins: {} } })
}
