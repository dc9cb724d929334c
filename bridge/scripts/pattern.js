const deepFreeze = (object) => {
  for (const key of Reflect.ownKeys(object)) {
    const value = object[key]
    if (value !== null && typeof value === 'object') {
      deepFreeze(value)
    }
  }
  return Object.freeze(object)
}

Object.defineProperty(window.__VEYRA_INTERNALS__, '__VEYRA_PATTERN__', {
  value: deepFreeze(__TEMPLATE_pattern__)
})
