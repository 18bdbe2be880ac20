// postMessage on the namespace: sends a call over the `ipc` scheme, or over
// the script-message channel once that scheme has failed in this page.
// The invoke key lives only in this closure: no function a page can reach
// has it in its source text, and every object that carries it has no
// prototype, so page code on Object.prototype never sees it.
(function () {
  const processIpcMessage = __TEMPLATE_process_ipc_message__
  const osName = __TEMPLATE_os_name__
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__
  const invokeKey = __TEMPLATE_invoke_key__

  const nativeFetch = window.fetch.bind(window)
  const createRecord = Object.create.bind(Object, null)
  const ownKeys = Object.keys
  const encode = encodeURIComponent
  const messagePort = window.ipc
  const namespace = window.__GLIDE_INTERNALS__

  let customProtocolFailed = false

  // Scheme handlers on android cannot read request bodies: there only the
  // body-less channel-data fetch may use the scheme.
  function usesScheme(command) {
    if (customProtocolFailed) return false
    return osName !== 'android' || command === fetchChannelDataCommand
  }

  function ipcUrl(command) {
    const path = encode(command)
    if (osName === 'windows' || osName === 'android') return 'http://ipc.localhost/' + path
    return 'ipc://localhost/' + path
  }

  const reservedHeaders = ['content-type', 'glide-callback', 'glide-error', 'glide-invoke-key']
  const lowerCase = String.prototype.toLowerCase
  const apply = Reflect.apply

  function copyInto(target, source, skipReserved) {
    if (source !== null && typeof source === 'object') {
      for (const key of ownKeys(source)) {
        if (skipReserved && reservedHeaders.indexOf(apply(lowerCase, key, [])) >= 0) continue
        target[key] = source[key]
      }
    }
    return target
  }

  function readBody(response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0]
    if (contentType === 'application/json') return response.json()
    if (contentType === 'text/plain') return response.text()
    return response.arrayBuffer()
  }

  function sendFallback(message) {
    const options = copyInto(createRecord(), message.options, false)
    options.customProtocolIpcBlocked = customProtocolFailed
    const record = createRecord()
    record.cmd = message.cmd
    record.callback = message.callback
    record.error = message.error
    record.options = options
    record.payload = message.payload
    record.__GLIDE_INVOKE_KEY__ = invokeKey
    messagePort.postMessage(processIpcMessage(record).data)
  }

  function sendOverScheme(message) {
    const { contentType, data } = processIpcMessage(message.payload)
    const headers = copyInto(createRecord(), message.options && message.options.headers, true)
    headers['Content-Type'] = contentType
    headers['Glide-Callback'] = String(message.callback)
    headers['Glide-Error'] = String(message.error)
    headers['Glide-Invoke-Key'] = invokeKey
    const init = createRecord()
    init.method = 'POST'
    init.body = data
    init.headers = headers
    nativeFetch(ipcUrl(message.cmd), init)
      .then((response) => {
        const id = response.headers.get('Glide-Response') === 'ok' ? message.callback : message.error
        return readBody(response).then((body) => namespace.runCallback(id, body))
      }, (reason) => {
        console.warn('IPC custom protocol failed, Glide will now use the postMessage interface instead', reason)
        customProtocolFailed = true
        sendFallback(message)
      })
  }

  Object.defineProperty(namespace, 'postMessage', {
    value: function postMessage(message) {
      if (usesScheme(message.cmd)) sendOverScheme(message)
      else sendFallback(message)
    }
  })
})()
