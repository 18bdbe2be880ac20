// Turns a call's payload (or a whole fallback message) into a request body.
// Built-ins are taken while the document starts, and types are told apart
// with brand checks rather than instanceof, so that nothing a page installs
// later runs while the bridge serialises a message that carries its key.
(function () {
  const apply = Reflect.apply
  const stringify = JSON.stringify
  const isArray = Array.isArray
  const arrayFrom = Array.from
  const isView = ArrayBuffer.isView
  const fromEntries = Object.fromEntries
  const describe = Object.getOwnPropertyDescriptor
  const mapSize = describe(Map.prototype, 'size').get
  const mapEntries = Map.prototype.entries
  const bufferLength = describe(ArrayBuffer.prototype, 'byteLength').get
  const typedArrayTag = describe(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get
  const NativeUint8Array = Uint8Array
  const toIpcKey = '__GLIDE_TO_IPC_KEY__'

  function hasBrand(getter, value) {
    try {
      apply(getter, value, [])
      return true
    } catch (_) {
      return false
    }
  }

  function isArrayBuffer(value) {
    return value !== null && typeof value === 'object' && hasBrand(bufferLength, value)
  }

  function replacer(_key, value) {
    if (value === null || typeof value !== 'object') return value
    if (hasBrand(mapSize, value)) return fromEntries(apply(mapEntries, value, []))
    if (isView(value) && apply(typedArrayTag, value, []) === 'Uint8Array') return arrayFrom(value)
    if (isArrayBuffer(value)) return arrayFrom(new NativeUint8Array(value))
    if (typeof value[toIpcKey] === 'function') return value[toIpcKey]()
    return value
  }

  return function processIpcMessage(message) {
    if (isArrayBuffer(message) || isView(message)) {
      return { contentType: 'application/octet-stream', data: message }
    }
    // An array of byte values goes out as those bytes.
    if (isArray(message)) {
      return { contentType: 'application/octet-stream', data: new NativeUint8Array(message) }
    }
    return { contentType: 'application/json', data: stringify(message, replacer) }
  }
})()
