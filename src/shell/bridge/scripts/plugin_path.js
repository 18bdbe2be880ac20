window.__GLIDE_INTERNALS__.plugins.path = Object.freeze({ sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ })
