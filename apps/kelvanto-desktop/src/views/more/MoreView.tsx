// More: the professional applications the company bought and assigned to this user.
import { useFrame } from '../../frame/FrameContext';
import type { ViewProps } from '../../frame/viewTable';
import { Icon } from '../../ui/Icon';
import '../../ui/viewPage.css';

export function MoreView(_props: ViewProps) {
  const { status, navigate } = useFrame();
  const legal = status.enabled_modules.includes('legal');
  return (
    <div className="vpage">
      <div className="vhead">
        <div className="vhead-text">
          <h1>更多</h1>
          <p>这里只展示公司已购买、且管理员已分配给你的专业应用；打开后不会携带当前任务内容。</p>
        </div>
      </div>
      <section className="vsection">
        {legal ? (
          <div className="vgrid">
            <button className="card vcard" onClick={() => navigate({ view: 'legal' })}>
              <div className="vcard-head">
                <div className="glyph" style={{ background: 'var(--theme-soft)' }}><Icon name="Scale" size={18} /></div>
                <h3>合同管理</h3>
              </div>
              <p>使用统一账号打开已分配的合同专业应用</p>
            </button>
          </div>
        ) : (
          <div className="card vempty">
            <h2>暂无专业应用</h2>
            公司暂未为你分配专业应用。
          </div>
        )}
      </section>
    </div>
  );
}
