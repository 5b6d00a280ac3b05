// Business Advisor readiness: tells whether the analytics site is open and signed in, so that the
// user can choose a period in the platform page and capture it. It reads no figures and keeps no
// state.
import { bodyText, navigate, onOrigin, running, type StatusAnswer } from './shared';

export const WORKBENCH_ORIGIN = 'https://myseller.taobao.com';
export const ADVISOR_ORIGIN = 'https://sycm.taobao.com';
const LOGIN_HOST = 'login.taobao.com';

const CHALLENGE_TEXTS = ['安全验证', '拖动滑块', '扫码登录', '验证码登录', '请输入登录密码'];

function hasSignOutLink(): boolean {
  return Array.from(document.querySelectorAll('a[href]')).some((link) => {
    const written = link.getAttribute('href') ?? '';
    const resolved = link instanceof HTMLAnchorElement ? link.href : written;
    return written === '/custom/logout.htm' || `${written} ${resolved}`.includes(`${LOGIN_HOST}/member/logout.jhtml`);
  });
}

export function taobaoReadiness(): StatusAnswer {
  if (onOrigin(WORKBENCH_ORIGIN)) return navigate(ADVISOR_ORIGIN, '/portal/home.htm');
  if (!onOrigin(ADVISOR_ORIGIN) || location.pathname === '/custom/login.htm') return { status: 'login' };
  if (location.pathname === '/custom/no_permission') {
    const code = new URLSearchParams(location.search).get('code');
    if (code === '5810') return { status: 'login' };
    if (code === '5902') return { status: 'sync_store_unavailable', phase: 'profile' };
    return { status: 'sync_access', phase: 'profile' };
  }
  const text = bodyText();
  if (CHALLENGE_TEXTS.some((challenge) => text.includes(challenge))) return { status: 'login' };
  if (!hasSignOutLink()) return running('page');
  return { status: 'ready' };
}

export default taobaoReadiness;
