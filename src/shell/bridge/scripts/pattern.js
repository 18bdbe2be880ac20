// The pattern descriptor, frozen all the way down.
(function () {
  function deepFreeze(value) {
    for (const key of Object.getOwnPropertyNames(value)) {
      const member = value[key]
      if (member !== null && typeof member === 'object') deepFreeze(member)
    }
    return Object.freeze(value)
  }
  Object.defineProperty(window.__GLIDE_INTERNALS__, 'pattern', {
    value: deepFreeze({ pattern: __TEMPLATE_pattern__ })
  })
})()
