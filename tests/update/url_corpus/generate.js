// Writes expected.json: for every case, what the URL parser built into
// Node.js makes of it (the serialization, or null when it rejects the input).
// The C++ test test_url_corpus.cpp compares our parser with these results.
//
//   node tests/update/url_corpus/generate.js > tests/update/url_corpus/expected.json
'use strict';

const absolute = [
  // update endpoints and their templates
  'https://releases.example.com/updater/{{target}}-{{arch}}.json',
  'https://releases.example.com/updater/{{target}}/{{arch}}/{{current_version}}',
  'https://releases.example.com/u?v={{current_version}}&t={{target}}',
  'https://releases.example.com/{{bundle_type}}/latest.json?arch={{arch}}#{{x}}',
  'https://releases.example.com/%7B%7Btarget%7D%7D.json',
  'https://releases.example.com/{a}/{b}?{c}={d}',
  'http://127.0.0.1:21019/updater/{{target}}-{{arch}}.json',
  'HTTPS://Releases.Example.COM:443/Updater/{{Target}}.JSON',
  'https://releases.example.com/a b/c?d e#f g',
  'foo://host/{{target}}?{{arch}}',
  'foo:{{target}}',
  // schemes
  'http://example.com', 'https://example.com/', 'HTTP://EXAMPLE.COM/', 'ftp://example.com/x',
  'ws://example.com/chat', 'wss://example.com:443/chat', 'ws://example.com:80/',
  'file:///etc/hosts', 'file://localhost/etc/hosts', 'file://host/share/x', 'file:C:/x',
  'file:///C:/Windows/../x', 'file:///C|/x', 'file:c:\\dir\\file', 'file:/', 'file:',
  'mailto:someone@example.com', 'data:text/plain,hello world', 'javascript:alert(1)',
  'urn:isbn:0451450523', 'foo://', 'foo:///', 'foo://host', 'foo://host:99/p', 'foo:/a/b',
  'foo:/.//a', 'foo:/..//a', 'foo://host/..//a', 'git+ssh://git@example.com/repo.git',
  'a1+.-b:x', '1a:b', 'sc:\\../', 'sc::a@example.net', 'non-special://[1:2:0:0:5:0:0:0]/',
  'non-special://test:@test/x', 'non-special://:@test/x', 'glide://localhost/index.html',
  'blob:https://example.com/uuid', 'about:blank', 'data:,', 'foo:   bar  ', 'foo: a ?b',
  // user info
  'https://user:pass@example.com/', 'https://user@example.com/', 'https://:pass@example.com/',
  'https://us er:pa ss@example.com/', 'https://a@b@example.com/', 'https://a:b:c@example.com/',
  'https://user:p%40ss@example.com/', 'https://us%20er:pa%3Ass@example.com/',
  'https://u;s=e:p/a@example.com/', 'https://@example.com/', 'https://user:@example.com/',
  'https://ü:ö@example.com/', 'https://a{b}:c|d@example.com/', 'http://user@/x', 'http://@/x',
  'http://a:b@c:29/d', 'foo://user:pass@host/x',
  // hosts
  'https://EXAMPLE.com/', 'https://example.com./', 'https://exa%41mple.com/', 'https://%41.com',
  'https://münchen.de/', 'https://xn--mnchen-3ya.de/', 'https://MÜNCHEN.DE/', 'https://faß.de/',
  'https://例え.テスト/', 'https://ｅｘａｍｐｌｅ．ｃｏｍ/', 'https://example。com/',
  'https://xn--/', 'https://xn--a.com/', 'https://a..b/', 'https://-a.com/', 'https://a-.com/',
  'https://ab--cd.com/', 'https://exa mple.com/', 'https://exa<mple.com/', 'https://exa%mple.com/',
  'https://exa%25mple.com/', 'https://exa%zzmple.com/', 'https://exa^mple.com/', 'https://exa|mple/',
  'https://a\u0000b/', 'https://\u00ad/', 'https://%ef%bc%85/', 'https://x/\u0000',
  'http://127.0.0.1/', 'http://127.1/', 'http://127.0.1/', 'http://2130706433/', 'http://0x7f.1/',
  'http://0177.0.0.1/', 'http://0x7F000001/', 'http://1.2.3.4.5/', 'http://256.0.0.1/',
  'http://1.2.3.256/', 'http://1.2.3.09/', 'http://1.2.3.4./', 'http://1.2.3.4../',
  'http://4294967295/', 'http://4294967296/', 'http://0x100000000/', 'http://1.0x/',
  'http://0x/', 'http://00/', 'http://09/', 'http://1.2.3.a/', 'http://a.1/', 'http://1.a/',
  'http://foo.0x4/', 'http://foo.09/', 'http://999999999999999999999/',
  'http://[::1]/', 'http://[::1]:8080/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[::]/',
  'http://[1:2:3:4:5:6:7:8]/', 'http://[1:0:0:2::3:0]/', 'http://[1::2:0:0:3]/',
  'http://[::ffff:1.2.3.4]/', 'http://[::127.0.0.1]/', 'http://[FEDC:BA98::3210]/',
  'http://[1:2:3:4:5:6:7:8:9]/', 'http://[::1/', 'http://::1]/', 'http://[:1]/', 'http://[1:]/',
  'http://[1::2::3]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[::01.2.3.4]/',
  'http://[::256.2.3.4]/', 'http://[0:0:0:0:0:0:1.2.3.4]/', 'http://[12345::]/', 'http://[g::]/',
  'http://[::%31]/', 'foo://[::1]/', 'foo://ex%20ample/', 'foo://ex ample/', 'foo://EXAMPLE/',
  'foo://münchen/', 'foo://a<b/', 'foo://1.2.3/',
  // ports
  'https://example.com:443/', 'https://example.com:80/', 'http://example.com:80/',
  'http://example.com:0080/', 'http://example.com:0/', 'http://example.com:65535/',
  'http://example.com:65536/', 'http://example.com:8a/', 'http://example.com:/',
  'http://example.com:', 'ftp://example.com:21/', 'ws://example.com:443/', 'foo://example.com:80/',
  'http://example.com:99999999999999999999/', 'http://:80/', 'http://example.com:-1/',
  // paths
  'https://example.com/a/./b/../c', 'https://example.com/a/%2e/b/%2E%2e/c', 'https://example.com/..',
  'https://example.com/../../a', 'https://example.com/a/..', 'https://example.com/a/.',
  'https://example.com/a/.%2E', 'https://example.com/a/%2e./', 'https://example.com/a\\b\\..\\c',
  'https://example.com/a b', 'https://example.com/a%20b', 'https://example.com/ä',
  'https://example.com/"<>`^|', 'https://example.com/{x}', 'https://example.com/[x]',
  'https://example.com/a?b', 'https://example.com/%zz', 'https://example.com/%', 'https://example.com/%%41',
  'https://example.com/\u007f', 'https://example.com/\ud83d\ude00', 'https://example.com/;a=b,c',
  'https://example.com//a//b', 'https://example.com/a\tb\nc', '  https://example.com/  ',
  '\u0000\u001fhttps://example.com/\u001f', 'foo://host/a/./b/../c', 'foo://host/a\\b',
  'foo://host/a b', 'foo:/a b/{x}', 'foo:a\\b', 'foo:a/../b', 'foo:%zz ä',
  // queries and fragments
  'https://example.com/?a=b&c=d', "https://example.com/?a'b", "foo://host/?a'b",
  'https://example.com/?a b"c<d>e', 'https://example.com/?{x}={y}', 'https://example.com/?ä=ö',
  'https://example.com/??', 'https://example.com/?a#b#c', 'https://example.com/#a b"<>`',
  'https://example.com/#{x}', 'https://example.com/#ä', 'https://example.com/#', 'https://example.com/?',
  'https://example.com/?#', 'https://example.com/?a=%zz', 'https://example.com/?`^|\\',
  'foo:bar?a b#c d', 'foo://host?q{x}#f{y}', 'https://example.com/#\u0000\u007f',
  // not URLs on their own
  '', ' ', 'example.com', '//example.com', '/path', '?q', '#f', 'http://', 'http:///', 'http:',
  'https:example.com', 'https:/example.com', 'https:\\\\example.com', 'http:\\/example.com/',
  'http://example.com\\a', 'http://user:pass@', 'http://@', 'http://a@', 'http://#', 'http://?',
  'http:// /', 'http://%/', 'http://%25/', 'http://[/', 'http://]/', ':', 'a:', '::', 'c:\\x',
  '\\\\server\\share', 'http://exa mple.com', 'ht tp://example.com', '-http://x',
];

const bases = [
  'https://example.com/a/b/c?q=1#frag',
  'https://user:pw@example.com:8443/dir/file.json?x',
  'file:///C:/dir/file.txt',
  'file:///home/user/file',
  'foo://host/a/b/c',
  'foo:/a/b',
  'mailto:someone@example.com',
];

const relatives = [
  '', '.', '..', './', '../', '../../../../x', 'd', 'd/e', '/d', '//other/x', '//other',
  '///x', '\\d', '\\\\other\\x', '?y=2', '#g', '?', '#', 'd?y#z', 'https:d', 'https:/d',
  'https://other/', 'foo:d', 'file:d', 'C:/x', 'C|/x', '/C:/x', '//C:/x', 'e:', '{{target}}.json',
  '../{{arch}}/x?{{v}}', '%2e%2e/x', '.%2E/x', 'a b', 'ä', ' \t d \n ', 'http:', 'http://[::1]:1/',
  '//user@other:99/p', '..\\x',
];

const cases = [];
for (const input of absolute) cases.push({ input, base: null });
for (const base of bases) for (const input of relatives) cases.push({ input, base });

const results = cases.map(({ input, base }) => {
  let href = null;
  try {
    href = (base === null ? new URL(input) : new URL(input, base)).href;
  } catch (e) {
    href = null;
  }
  return { input, base, href };
});

process.stdout.write(JSON.stringify({ node: process.version, cases: results }, null, 1) + '\n');
