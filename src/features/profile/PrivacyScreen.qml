import QtQuick
import Corvane.Widgets
import Corvane.Features.Profile

// "隐私政策": the fixed privacy policy.
ProfilePage {
    id: page
    objectName: "privacyScreen"
    title: "隐私政策"
    onBack: vm.back()

    LegalPageModel { id: vm }

    LegalText {
        intro: [
            "本隐私政策适用于 DezezidADE 提供和运营的全部服务。",
            "尊敬的用户：",
            "保护您的隐私是我们的核心原则。我们只收集提供服务所必需的最少信息，并尽最大努力保护这些信息的安全。"
        ]
        sections: [
            { heading: "我们不会记录的信息（No-Log Policy）",
              paragraphs: ["我们严格执行无日志政策，不会记录以下任何信息："],
              bullets: ["您的浏览记录", "您的流量数据与传输内容", "您的 DNS 查询", "任何可识别您个人身份的信息"] },
            { heading: "我们可能收集的信息",
              paragraphs: ["为维持服务运行，我们仅保留最少量的信息："],
              bullets: ["连接日期（不包含具体时间）", "基本的使用流量统计", "您购买的套餐"] },
            { heading: "信息使用目的",
              paragraphs: ["上述信息不包含任何个人身份内容，仅用于："],
              bullets: ["技术支持与故障诊断", "服务器优化与调度", "提升服务质量", "售后服务"],
              after: ["我们不会使用这些信息追踪任何用户。"] },
            { heading: "数据保护",
              bullets: ["我们采取合理的安全措施保护所收集的信息",
                        "我们不会出售、出租或与任何第三方共享您的信息",
                        "仅在法律要求或法院命令时才会依法提供相关信息"] },
            { heading: "隐私政策更新",
              bullets: ["我们可能会不时更新本隐私政策",
                        "更新内容自发布之日起生效",
                        "您继续使用本服务即表示同意更新后的政策"] }
        ]
        closing: "更新日期：2024年1月1日"
    }
}
