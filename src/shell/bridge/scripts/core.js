// Callbacks, invoke and convertFileSrc on the namespace.
(function () {
  const namespace = window.__GLIDE_INTERNALS__
  const osName = __TEMPLATE_os_name__
  const callbacks = new Map()
  const queue = []
  let polling = false

  function randomId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0]
  }

  function transformCallback(callback, once) {
    const id = randomId()
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id)
      return callback && callback(data)
    })
    return id
  }

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn('[Glide] No callback with id ' + id + ' is waiting. The page may have ' +
        'been reloaded while the program was still working on a call.')
    }
  }

  // A call made before the dispatcher exists waits here; the queue is sent
  // in order as soon as it appears.
  function flushWhenReady() {
    if (polling) return
    polling = true
    const timer = setInterval(() => {
      if (!namespace.ipc) return
      clearInterval(timer)
      polling = false
      while (queue.length > 0) namespace.ipc(queue.shift())
    }, 50)
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result)
        unregisterCallback(error)
      }, true)
      const error = transformCallback((reason) => {
        reject(reason)
        unregisterCallback(callback)
      }, true)
      const message = { cmd, callback, error, payload, options }
      if (namespace.ipc) {
        namespace.ipc(message)
      } else {
        queue.push(message)
        flushWhenReady()
      }
    })
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath)
    return osName === 'windows' || osName === 'android'
      ? 'http://' + protocol + '.localhost/' + path
      : protocol + '://localhost/' + path
  }

  const members = { callbacks, transformCallback, unregisterCallback, runCallback, invoke, convertFileSrc }
  for (const name of Object.keys(members)) {
    Object.defineProperty(namespace, name, { value: members[name] })
  }
})()
