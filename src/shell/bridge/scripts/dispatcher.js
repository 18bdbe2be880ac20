// ipc on the namespace: hands a call to the transport the pattern names.
(function () {
  const namespace = window.__GLIDE_INTERNALS__
  const pattern = namespace.pattern.pattern
  Object.defineProperty(namespace, 'ipc', {
    value: function ipc(message) {
      if (pattern === 'brownfield') {
        namespace.postMessage(message)
      } else {
        console.error('Glide: the pattern "' + pattern + '" is not supported by this page bridge')
      }
    }
  })
})()
