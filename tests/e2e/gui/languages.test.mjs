// The user's languages as the desktop reads them reach the page, even where the C library has
// no locale installed for them: a Chinese desktop gets a Chinese page on its first start.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Session, programEnv } from './lib/webdriver.mjs';

let session;

function languageEnv(values) {
  const env = programEnv();
  for (const name of ['LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'LANG']) delete env[name];
  return { ...env, ...values };
}

const cases = [
  { name: 'LANG alone', env: { LANG: 'zh_CN.UTF-8' }, language: 'zh-CN', page: 'zh-CN' },
  {
    name: 'LANGUAGE before the messages locale',
    env: { LANGUAGE: 'zh_TW:en', LC_MESSAGES: 'en_GB.UTF-8', LANG: 'de_DE.UTF-8' },
    language: 'zh-TW',
    page: 'zh-CN',
  },
  { name: 'an English desktop', env: { LC_ALL: 'en_US.UTF-8', LANG: 'zh_CN.UTF-8' }, language: 'en-US', page: 'en-US' },
];

for (const c of cases) {
  test(`the webview and the page take the desktop's languages: ${c.name}`, async () => {
    session = await Session.start({ env: languageEnv(c.env) });
    try {
      await session.waitForHome();
      // The engine shows pages the most wanted language only.
      const seen = await session.execute('return { language: navigator.language, lang: document.documentElement.lang }');
      assert.equal(seen.language.toLowerCase(), c.language.toLowerCase());
      assert.equal(seen.lang, c.page);
      // The page's own texts follow: the sidebar's first entry.
      const newTask = c.page === 'zh-CN' ? '新建任务' : 'New task';
      await session.waitFor('return document.body.innerText.includes(arguments[0])', { args: [newTask] });
    } finally {
      await session.close();
      session = undefined;
    }
  });
}
