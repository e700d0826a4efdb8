"""Constants of the package.

Members are plain ``str`` class attributes rather than enums: the analyses use them as index
level values, column labels and dictionary keys, where an enum member would not compare equal
to the strings that come back from pandas or the database. They are ``Final``, so that a type
checker reads each as its literal value, which is what the analyses' parameters are typed by.
"""
from typing import Final


class _StrConstants:
    """Base of the constant classes: ``members()`` lists the values in definition order."""

    @classmethod
    def members(cls):
        return [v for k, v in vars(cls).items() if not k.startswith("_") and k.isupper() and isinstance(v, str)]

    @classmethod
    def contains(cls, value):
        return isinstance(value, str) and value in cls.members()


class AssetType(_StrConstants):
    STOCK: Final = "stock"
    FUND: Final = "fund"
    FUTURES: Final = "futures"
    BOND: Final = "bond"
    INDEX: Final = "index"
    PUBLIC_FUND: Final = "public_fund"
    CASH: Final = "cash"
    CONVERTIBLE: Final = "convertible"
    HK_STOCK: Final = "hk_stock"
    OPTION: Final = "option"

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
    INDEX: Final = "index"
    MIXED_INDEX: Final = "mixed_index"
    YIELD_RATE: Final = "yield_rate"
    CASH: Final = "cash"


class BrinsonStandard(_StrConstants):
    SHENWAN: Final = "shenwan"
    SHENWAN_SECOND: Final = "shenwan_second"
    ZHONGXIN: Final = "zhongxin"
    ZHONGXIN_SECOND: Final = "zhongxin_second"
    TRANSACTION_TYPE: Final = "transaction_type"
    ASSET_CLASS: Final = "asset_class"
    BOND_SECTOR1: Final = "bond_sector1"
    BOND_SECTOR2: Final = "bond_sector2"
    NATION_ECON: Final = "nation_econ"
    FUTURES_VARIETIES: Final = "futures_varieties"


class MongoCollections(_StrConstants):
    BENCHMARK_HOLDING_RETURNS: Final = "benchmark_holding_returns"
    BENCHMARK_FACTOR_SW2021: Final = "benchmark_factor_sw2021"
    BENCHMARK_FACTOR_V2_SW2021: Final = "benchmark_factor_v2_sw2021"
    BENCHMARK_FACTOR_CITICS2019: Final = "benchmark_factor_citics2019"
    BENCHMARK_FACTOR_V2_CITICS2019: Final = "benchmark_factor_v2_citics2019"
    BENCHMARK_BOND_FACTOR: Final = "benchmark_bond_factor"


class StockFactorModel(_StrConstants):
    V1: Final = "v1"
    V2: Final = "v2"


class BarraIndustryMapping(_StrConstants):
    SW2021: Final = "sw2021"
    CITICS2019: Final = "citics2019"
