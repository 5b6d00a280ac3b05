import { describe, expect, it } from 'vitest';
import { translate } from './locale';

describe('texts are scrubbed before display', () => {
  it.each([
    ['en-US', 'Set OPENROUTER_API_KEY to use OpenRouter.', 'Set AI service credential to use AI service.'],
    ['en-US', 'ELEVENLABS_API_KEY is missing for ElevenLabs', 'Voice synthesis service credential is missing for Voice synthesis service'],
    ['zh-CN', 'SILICONFLOW_API_KEY', 'AI 服务凭据'],
    ['en-US', 'Updated the plan — 7 items', 'Updated the plan — 7 items'],
    ['zh-CN', 'Updated the plan — 7 items', '已更新计划——7 项'],
    ['zh-CN', 'ElevenLabs request failed (HTTP 401).', '语音合成服务请求失败（HTTP 401）。'],
    ['zh-CN', 'Voice synthesis service request failed (HTTP 503).', '语音合成服务请求失败（HTTP 503）。'],
    [
      'en-US',
      'Could not download this video.\nDownload diagnostics: stage=connection; elapsed_ms=1200; received_bytes=0.',
      'Could not download this video.\nDownload diagnostics: Connecting or waiting for response headers; elapsed 1200 ms; received 0 bytes.',
    ],
    [
      'zh-CN',
      'Could not download this video.\nDownload diagnostics: stage=body; elapsed_ms=9; received_bytes=4096.',
      '无法下载此视频。\n下载诊断：正在接收媒体文件；耗时 9 毫秒；已接收 4096 字节。',
    ],
    ['en-US', 'Download diagnostics: stage=disk; elapsed_ms=1; received_bytes=0.', 'Download diagnostics: stage=disk; elapsed_ms=1; received_bytes=0.'],
  ])('%s %j', (locale, text, want) => expect(translate(locale as 'en-US' | 'zh-CN', text)).toBe(want));

  it('scrubs filled-in values too', () => {
    expect(translate('en-US', 'Could not rename “{title}”. Please try again.', { title: 'OpenRouter notes' })).toBe(
      'Could not rename “AI service notes”. Please try again.',
    );
  });
});
