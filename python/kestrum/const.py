"""Constants of the package.

Members are plain ``str`` class attributes rather than enums: the analyses use them as index
level values, column labels and dictionary keys, where an enum member would not compare equal
to the strings that come back from pandas or the database.
"""


class _StrConstants:
    """Base of the constant classes: ``members()`` lists the values in definition order."""

    @classmethod
    def members(cls):
        return [v for k, v in vars(cls).items() if not k.startswith("_") and k.isupper() and isinstance(v, str)]

    @classmethod
    def contains(cls, value):
        return isinstance(value, str) and value in cls.members()


class AssetType(_StrConstants):
    STOCK = "stock"
    FUND = "fund"
    FUTURES = "futures"
    BOND = "bond"
    INDEX = "index"
    PUBLIC_FUND = "public_fund"
    CASH = "cash"
    CONVERTIBLE = "convertible"
    HK_STOCK = "hk_stock"
    OPTION = "option"

    _CHINESE = {
        STOCK: "股票",
        FUND: "场内基金",
        FUTURES: "期货",
        BOND: "债券",
        INDEX: "指数",
        PUBLIC_FUND: "公募基金",
        CASH: "现金",
        CONVERTIBLE: "可转债",
        HK_STOCK: "港股",
        OPTION: "期权",
    }

    @classmethod
    def chinese(cls, asset_type):
        """The Chinese display name; an unknown asset type is a KeyError naming it."""
        return cls._CHINESE[asset_type]

    @classmethod
    def equity(cls):
        return [cls.STOCK, cls.FUND, cls.INDEX, cls.HK_STOCK]


class BenchmarkType(_StrConstants):
    INDEX = "index"
    MIXED_INDEX = "mixed_index"
    YIELD_RATE = "yield_rate"
    CASH = "cash"


class BrinsonStandard(_StrConstants):
    SHENWAN = "shenwan"
    SHENWAN_SECOND = "shenwan_second"
    ZHONGXIN = "zhongxin"
    ZHONGXIN_SECOND = "zhongxin_second"
    TRANSACTION_TYPE = "transaction_type"
    ASSET_CLASS = "asset_class"
    BOND_SECTOR1 = "bond_sector1"
    BOND_SECTOR2 = "bond_sector2"
    NATION_ECON = "nation_econ"
    FUTURES_VARIETIES = "futures_varieties"


class MongoCollections(_StrConstants):
    BENCHMARK_HOLDING_RETURNS = "benchmark_holding_returns"
    BENCHMARK_FACTOR_SW2021 = "benchmark_factor_sw2021"
    BENCHMARK_FACTOR_V2_SW2021 = "benchmark_factor_v2_sw2021"
    BENCHMARK_FACTOR_CITICS2019 = "benchmark_factor_citics2019"
    BENCHMARK_FACTOR_V2_CITICS2019 = "benchmark_factor_v2_citics2019"
    BENCHMARK_BOND_FACTOR = "benchmark_bond_factor"


class StockFactorModel(_StrConstants):
    V1 = "v1"
    V2 = "v2"


class BarraIndustryMapping(_StrConstants):
    SW2021 = "sw2021"
    CITICS2019 = "citics2019"
