(value) => {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value)) {
    return { contentType: 'application/octet-stream', data: value }
  }
  // JSON.stringify applies toJSON before the replacer runs, so a URL arrives here as its text.
  const data = JSON.stringify(value, (_key, member) => {
    if (member instanceof Map) {
      return Object.fromEntries(member.entries())
    }
    if (member instanceof Uint8Array) {
      return Array.from(member)
    }
    if (member instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(member))
    }
    if (member !== null && typeof member === 'object' && '__VEYRA_TO_IPC_KEY__' in member) {
      return member['__VEYRA_TO_IPC_KEY__']()
    }
    return member
  })
  return { contentType: 'application/json', data }
}
