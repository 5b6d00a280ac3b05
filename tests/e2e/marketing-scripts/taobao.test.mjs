// Business Advisor readiness in Chromium: where the page stands, as the status it answers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { scriptSuite, script } from './harness.mjs';

const readiness = script('taobao');
const SIGN_OUT = '<a href="https://login.taobao.com/member/logout.jhtml?spm=1">退出</a>';

const CASES = [
  { name: 'the workbench starts the way to Business Advisor', url: 'https://myseller.taobao.com/home.htm',
    answer: { status: 'running', phase: 'page' }, lands: 'https://sycm.taobao.com/portal/home.htm' },
  { name: 'another site is not signed in', url: 'https://example.com/', answer: { status: 'login' } },
  { name: 'the login path', url: 'https://sycm.taobao.com/custom/login.htm', body: SIGN_OUT, answer: { status: 'login' } },
  { name: 'no permission with 5902: no analytics service', url: 'https://sycm.taobao.com/custom/no_permission?code=5902',
    answer: { status: 'sync_store_unavailable', phase: 'profile' } },
  { name: 'no permission with 5810: signed out', url: 'https://sycm.taobao.com/custom/no_permission?code=5810',
    answer: { status: 'login' } },
  { name: 'no permission without a code: no access', url: 'https://sycm.taobao.com/custom/no_permission',
    answer: { status: 'sync_access', phase: 'profile' } },
  { name: 'a slider verification counts as signed out despite the sign-out link', url: 'https://sycm.taobao.com/portal/home.htm',
    body: `${SIGN_OUT}<div>请拖动滑块完成验证</div>`, answer: { status: 'login' } },
  { name: 'a header still loading (no sign-out link yet)', url: 'https://sycm.taobao.com/portal/home.htm',
    body: '<div>生意参谋</div>', answer: { status: 'running', phase: 'page' } },
  { name: 'signed in with the central sign-out link', url: 'https://sycm.taobao.com/portal/home.htm', body: SIGN_OUT,
    answer: { status: 'ready' } },
  { name: 'signed in with the local sign-out link', url: 'https://sycm.taobao.com/portal/home.htm',
    body: '<a href="/custom/logout.htm">退出</a>', answer: { status: 'ready' } },
];

scriptSuite('Taobao readiness', null, (browser) => {
  for (const item of CASES) {
    test(item.name, async () => {
      for (const host of ['sycm.taobao.com', 'myseller.taobao.com', 'example.com']) {
        browser.fixtures.page(host, { title: '生意参谋', body: item.body ?? '' });
      }
      await browser.withPage(item.url, async (page) => {
        assert.deepEqual(await page.run(readiness), item.answer);
        if (item.lands) await page.page.waitForURL(item.lands);
        // It keeps no state.
        assert.equal(await page.slot(), 'absent');
      });
    });
  }
});
